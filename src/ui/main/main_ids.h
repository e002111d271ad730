#pragma once
// Control ids and command ids of the site manager window.
#include <array>

namespace tw::ui {

inline constexpr int kConnectionsList = 1000;
inline constexpr int kAnonButton = 1001;
inline constexpr int kSiteList = 1004;
inline constexpr int kNameEdit = 1005;
inline constexpr int kAddressEdit = 1006;
inline constexpr int kPortEdit = 1007;
inline constexpr int kLoginEdit = 1008;
inline constexpr int kPasswordEdit = 1009;
inline constexpr int kSaveButton = 1010;
inline constexpr int kGoButton = 1011;
inline constexpr int kClearButton = 1012;
inline constexpr int kDefaultDirEdit = 1013;
inline constexpr int kSiteCountLabel = 1014;
inline constexpr int kSiteInfoLabel = 1015;
inline constexpr int kConnectionsLabel = 1018;
inline constexpr int kSiteInfoFrame = 1035;

// Labels 1029..1034 caption the six fields, in field order.
inline constexpr std::array<int, 6> kFieldLabels = {1029, 1030, 1031, 1032, 1033, 1034};
inline constexpr std::array<int, 6> kFieldEdits = {kNameEdit,  kAddressEdit,  kPortEdit,
                                                   kLoginEdit, kPasswordEdit, kDefaultDirEdit};

// Menu commands (kept as the actions' data).
inline constexpr int kCmdExit = 32771;
inline constexpr int kCmdSettings = 32772;
inline constexpr int kCmdAbout = 32773;
inline constexpr int kCmdSaveSite = 32775;
inline constexpr int kCmdDeleteSite = 32776;
inline constexpr int kCmdHelpTopics = 32777;
inline constexpr int kCmdConnectSite = 32778;
// Commands that the window menu carries in place of system-menu additions.
inline constexpr int kCmdMinimizeAllConnections = 3520;
inline constexpr int kCmdDefaultPositions = 3536;

inline constexpr const char* kMainTitle = "Tidewell V1.0";
inline constexpr const char* kClosingTitle = "Attempting to close...";

} // namespace tw::ui
