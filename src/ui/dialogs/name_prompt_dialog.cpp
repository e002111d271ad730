/*
 * Asks for one line of text. The constructor lays out the controls; exec fills them from the
 * dialog's text members just before showing it, and done copies the edited text back, so callers
 * set the members, call exec and then read text.
 */
#include "ui/dialogs/name_prompt_dialog.h"

#include "ui/common/controls.h"
#include "ui/common/dialog_units.h"
#include "ui/common/qt_text.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace tw::ui {

NamePromptDialog::NamePromptDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Name Dialog"));
    const DialogBaseUnits base = dialogBaseUnits(font());
    setFixedSize(dialogUnitsToPixels(base, QSize(211, 62)));

    edit_ = new QLineEdit(this);
    setControlId(edit_, 1005);
    setTypingLimit(edit_, kTypingLimit);
    edit_->setGeometry(dialogUnitsToPixels(base, QRect(7, 18, 197, 13)));
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    setControlId(ok, 1);
    ok->setDefault(true);
    // Ends at 99 + 50 = 149, five units before Cancel, whose right edge at 204 lines up with the
    // edit field's (7 + 197).
    ok->setGeometry(dialogUnitsToPixels(base, QRect(99, 41, 50, 14)));
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    setControlId(cancel, 2);
    cancel->setGeometry(dialogUnitsToPixels(base, QRect(154, 41, 50, 14)));
    auto* label = new QLabel(this);
    setControlId(label, 1014);
    label->setGeometry(dialogUnitsToPixels(base, QRect(7, 6, 197, 10)));
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    cancel->setAccessibleName(QStringLiteral("Cancel"));
}

// Showing the dialog by another route than exec would leave the members' values out of the
// controls.
int NamePromptDialog::exec() {
    setWindowTitle(toQt(title));
    // Only the edit field is kept as a member, so the label and OK are found again by the ids set
    // in the constructor.
    auto* label = findControl<QLabel>(this, 1014);
    label->setText(toQt(prompt));
    label->setAccessibleName(toQt(prompt));
    auto* ok = findControl<QPushButton>(this, 1);
    ok->setText(toQt(okCaption));
    ok->setAccessibleName(accessibleNameFromCaption(toQt(okCaption)));
    edit_->setText(toQt(text));
    edit_->setAccessibleName(accessibleNameFromCaption(toQt(prompt)));
    edit_->setFocus();
    return QDialog::exec();
}

// Accept and reject both end here, so text is overwritten on Cancel too; callers must check the
// result before using it.
void NamePromptDialog::done(int result) {
    // Copied before the base call, which emits finished, so its handlers already see the new text.
    text = fromQt(edit_->text());
    QDialog::done(result);
}

} // namespace tw::ui
