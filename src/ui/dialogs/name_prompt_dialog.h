#pragma once
// A modal one-line prompt. The caller sets title, prompt, text and okCaption, runs exec() and
// reads text afterwards: it holds what the field held when the dialog ended, whichever button
// ended it.
#include <QDialog>
#include <string>

class QLineEdit;

namespace tw::ui {

class NamePromptDialog : public QDialog {
    Q_OBJECT
public:
    explicit NamePromptDialog(QWidget* parent = nullptr);

    std::string title;
    std::string prompt;
    std::string text;
    std::string okCaption;

    int exec() override;
    void done(int result) override;

    static constexpr int kTypingLimit = 256;

private:
    QLineEdit* edit_ = nullptr;
};

} // namespace tw::ui
