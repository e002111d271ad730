#pragma once
#include "app_settings.h"
#include "site_list.h"
#include <string>

namespace tw {

inline constexpr const char* kSettingsMarker = "Lanternix Data File 0004";
inline constexpr const char* kSiteMarker = "[SiteEntry]";

// The values used when no settings file is read (reservedLine is not among them).
void applyDefaultSettings(AppSettings& settings);

// Fills settings and sites from the file at path; never reports anything. A missing or foreign
// file leaves the defaults, no sites, and reservedLine as it was; in a file cut short the
// settings after the cut are empty.
void loadSettings(const std::string& path, AppSettings& settings, SiteList& sites);

// Writes settings and sites to path through a temporary file in the same folder renamed over
// the old one (0600 from creation). Returns false when nothing could be written; the old file
// is then left byte for byte as it was. The caller shows the message.
bool saveSettings(const std::string& path, const AppSettings& settings, const SiteList& sites);

inline constexpr const char* kSaveFailedText = "Unable to write settings file.";
inline constexpr const char* kSaveFailedCaption = "Alert";

} // namespace tw
