#include "ui/common/app_state.h"

#include "core/settings_file.h"
#include "ui/common/password_keeper.h"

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
    // The file gets each password only where the user's choice and the keyring leave it.
    PasswordKeeper& passwords = PasswordKeeper::instance();
    const PasswordPlan plan = passwords.planSave();
    const bool written = saveSettings(state.settingsPath, state.settingsCopy(), plan.fileSites);
    passwords.afterSave(plan, written);
    return written;
}

} // namespace tw::ui
