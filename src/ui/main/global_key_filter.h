#pragma once
// The application filter behind the program-wide keys (ui/common/global_keys.h): F1 opens the
// help over the window in front, Ctrl+Q asks the site manager to exit.
#include "ui/common/global_keys.h"
#include "ui/dialogs/help_topics.h"

namespace tw::ui {

class SiteManagerWindow;

// Installs the filter on the application for as long as `main` lives.
void installGlobalKeys(SiteManagerWindow* main);

} // namespace tw::ui
