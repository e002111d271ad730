/*
 * Asks for one secret in a masked field, with an optional check box for remembering it. The caller
 * sets the prompt and the box, runs the dialog, and then reads secret() and remember(). Neither
 * getter looks at how the dialog ended, so the caller has to check the result first.
 */
#include "ui/dialogs/password_prompt_dialog.h"

#include "ui/common/qt_text.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tw::ui {

PasswordPromptDialog::PasswordPromptDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Password"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);
    prompt_ = new QLabel(this);
    // The prompt can hold user and host names, which must not be read as markup.
    prompt_->setTextFormat(Qt::PlainText);
    layout->addWidget(prompt_);
    edit_ = new QLineEdit(this);
    edit_->setEchoMode(QLineEdit::Password);
    edit_->setMaxLength(256);
    prompt_->setBuddy(edit_);
    layout->addWidget(edit_);
    remember_ = new QCheckBox(QStringLiteral("Remember this password"), this);
    remember_->setAccessibleName(remember_->text());
    layout->addWidget(remember_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    edit_->setFocus(Qt::OtherFocusReason);
}

QString PasswordPromptDialog::passwordPrompt(const std::string& user, const std::string& host) {
    return QStringLiteral("Password for %1@%2").arg(toQt(user), toQt(host));
}

void PasswordPromptDialog::setPrompt(const QString& prompt) {
    prompt_->setText(prompt);
    edit_->setAccessibleName(prompt);
}

// Withdrawing the offer also clears the tick, so offering it again starts unticked.
void PasswordPromptDialog::setRememberOffered(bool offered) {
    remember_->setVisible(offered);
    if (!offered)
        remember_->setChecked(false);
}

void PasswordPromptDialog::setRemember(bool remember) { remember_->setChecked(remember); }

std::string PasswordPromptDialog::secret() const { return fromQt(edit_->text()); }

// isHidden() reports only an explicit hide of the box itself; isVisible() would be false for every
// box once the dialog has closed, which is when callers usually read this.
bool PasswordPromptDialog::remember() const { return !remember_->isHidden() && remember_->isChecked(); }

} // namespace tw::ui
