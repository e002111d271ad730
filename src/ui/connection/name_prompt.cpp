/*
 * Runs the shared dialog modally and copies the edited text back only on acceptance, so a
 * cancelled prompt leaves the caller's `text` as it was.
 */
#include "ui/connection/name_prompt.h"

#include "ui/common/qt_text.h"
#include "ui/dialogs/name_prompt_dialog.h"

namespace tw::ui {

bool promptForName(QWidget* parent, const QString& title, const QString& prompt,
                   const QString& okCaption, std::string& text) {
    NamePromptDialog dialog(parent);
    dialog.title = fromQt(title);
    dialog.prompt = fromQt(prompt);
    dialog.okCaption = fromQt(okCaption);
    dialog.text = text;
    if (dialog.exec() != QDialog::Accepted)
        return false;
    text = dialog.text;
    return true;
}

} // namespace tw::ui
