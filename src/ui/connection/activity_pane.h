#pragma once
// The connection's activity log. Lines are separated by CR LF; a lone CR or LF inside a text
// does not start a line. Each append first trims the pane back to its newest 99 lines, then
// appends the text with a final CR LF, then shows the end.
#include <QPlainTextEdit>
#include <deque>
#include <string>

namespace tw::ui {

class ActivityPane : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit ActivityPane(QWidget* parent = nullptr);

    void addActivity(const std::string& text);
    void clearPane();

    // The pane's text as bytes, lines joined by CR LF.
    std::string text() const;
    // Lines as the control counts them: the empty line after the last CR LF included.
    int lineCount() const { return static_cast<int>(lines_.size()); }
    void scrollToEnd();

private:
    static QString displayLine(const std::string& line);
    std::deque<std::string> lines_{std::string()}; // the last element is the open line
};

} // namespace tw::ui
