#pragma once
// A modal prompt for a secret the program does not have: a site's password at connect, or a
// key's passphrase. The typed text is never shown and never leaves the dialog but through
// secret(). The "Remember this password" box can be hidden (a passphrase is never kept).
#include <QDialog>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;

namespace tw::ui {

class PasswordPromptDialog : public QDialog {
    Q_OBJECT
public:
    explicit PasswordPromptDialog(QWidget* parent = nullptr);

    // "Password for user@host".
    static QString passwordPrompt(const std::string& user, const std::string& host);

    void setPrompt(const QString& prompt);
    void setRememberOffered(bool offered);
    void setRemember(bool remember);

    std::string secret() const;
    bool remember() const;

    QLineEdit* secretField() const { return edit_; }
    QCheckBox* rememberBox() const { return remember_; }

private:
    QLabel* prompt_ = nullptr;
    QLineEdit* edit_ = nullptr;
    QCheckBox* remember_ = nullptr;
};

} // namespace tw::ui
