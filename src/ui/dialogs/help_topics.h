#pragma once
// "Help Topics": the help page shipped in the resources, in the desktop's browser when there is
// one, else in a small viewer of our own; a notice when the page itself is missing.
#include <functional>

class QWidget;

namespace tw::ui {

void showHelpTopics(QWidget* parent);

// The parts, for the command above and for tests.
bool helpPageAvailable();
bool openHelpInBrowser();          // false when no browser could be started
void showHelpViewer(QWidget* parent); // modal, our own viewer

// What F1 and the Help Topics items do; tests replace it (the default is showHelpTopics).
using HelpHandler = std::function<void(QWidget* over)>;
void setHelpHandler(HelpHandler handler);
void runHelpTopics(QWidget* over);

inline constexpr const char* kHelpMissingText = "The help page is not available.";
inline constexpr const char* kHelpViewerTitle = "Tidewell Help";

} // namespace tw::ui
