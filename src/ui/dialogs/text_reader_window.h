#pragma once
// A resizable window showing a text read from a server in a read-only, fixed-pitch field that
// fills it. It has no owner and disables no other window while it runs; the close box, Enter
// and Escape close it.
#include <QDialog>
#include <QIcon>
#include <array>
#include <functional>
#include <string>
#include <string_view>

class QPlainTextEdit;

namespace tw::ui {

class TextReaderWindow : public QDialog {
    Q_OBJECT
public:
    static constexpr size_t kBufferSize = 50016;
    static constexpr size_t kMaxText = 50008; // at least eight zero bytes always follow

    TextReaderWindow();

    bool ready = false;
    std::string title;
    std::array<char, kBufferSize> textBuffer{}; // zero-terminated text to show
    QIcon readerIcon;

    // Puts text into textBuffer (at most kMaxText bytes), zero bytes after it.
    void setText(std::string_view text);

    // Initialises the window from the fields and shows it.
    void start();

    // Runs until the user closes the window (no other window is disabled meanwhile).
    int exec() override;

    void layOut();
    QPlainTextEdit* textField() const { return edit_; }

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QPlainTextEdit* edit_ = nullptr;
};

// Shows the text in a reader titled title and returns when the user has closed it.
void showTextReader(const std::string& title, std::string_view text);

// Opens a reader and returns at once; onClosed runs (on the UI thread) when the user closes it.
void openTextReader(const std::string& title, std::string_view text,
                    std::function<void()> onClosed);

} // namespace tw::ui
