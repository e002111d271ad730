#pragma once
// The process-wide record the windows share: the settings and the saved sites, no window.
// Lives for the whole process (a function-local static); only the UI thread touches it, except
// `settings`, which workers copy under settingsMutex (the Settings dialog may change it
// meanwhile). Windows tell one another what changed through signals, not through here.
#include "core/app_settings.h"
#include <atomic>
#include "core/site_list.h"
#include <mutex>
#include <string>

namespace tw::ui {

struct AppState {
    SiteList sites;
    AppSettings settings;
    std::mutex settingsMutex;                    // guards `settings` against worker copies
    int nextConnectionNumber = 1;
    std::string settingsPath = "Settings.dat";
    // The file at settingsPath holds what was not read: it goes aside before the first save.
    bool keepUnreadBeforeSave = false;
    // "Simultaneous transfers" from Options.dat, read by the connections' workers.
    std::atomic<int> simultaneousTransfers{2};

    AppSettings settingsCopy() {
        std::lock_guard lock(settingsMutex);
        return settings;
    }
};

AppState& appState();

// Writes the settings and the sites to settingsPath (temporary file, 0600, renamed into place),
// each password where PasswordKeeper places it (Options.dat is written with it).
// A file that was not read whole is first kept aside, once; while that fails nothing is
// written. False when the file could not be written; the caller says so.
bool saveAppSettings();

} // namespace tw::ui
