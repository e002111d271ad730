#include "ui/common/app_state.h"

#include "core/settings_file.h"

namespace tw::ui {

AppState& appState() {
    static AppState state;
    return state;
}

bool saveAppSettings() {
    AppState& state = appState();
    if (state.keepUnreadBeforeSave) {
        if (!keepUnreadFile(state.settingsPath))
            return false;
        state.keepUnreadBeforeSave = false;
    }
    return saveSettings(state.settingsPath, state.settingsCopy(), state.sites);
}

} // namespace tw::ui
