#include "ui/connection/name_prompt.h"

#include "ui/common/qt_text.h"
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace tw::ui {

bool promptForName(QWidget* parent, const QString& title, const QString& prompt,
                   const QString& okCaption, std::string& text) {
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("namePrompt"));
    dialog.setWindowTitle(title);
    auto* layout = new QVBoxLayout(&dialog);
    auto* label = new QLabel(prompt, &dialog);
    auto* edit = new QLineEdit(toQt(text), &dialog);
    edit->setObjectName(QStringLiteral("nameField"));
    edit->setMaxLength(256);
    edit->setAccessibleName(prompt);
    label->setBuddy(edit);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Ok)->setText(okCaption);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(label);
    layout->addWidget(edit);
    layout->addWidget(buttons);
    edit->selectAll();
    if (dialog.exec() != QDialog::Accepted)
        return false;
    text = fromQt(edit->text());
    return true;
}

} // namespace tw::ui
