/*
 * Builds the shared record on the first call and returns that same object afterwards.
 */
#include "ui/common/app_state.h"

namespace tw::ui {

AppState& appState() {
    static AppState state;
    return state;
}

} // namespace tw::ui
