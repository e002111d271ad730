#include "ui/connection/activity_pane.h"

#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

namespace tw::ui {
namespace {

constexpr int kTrimThreshold = 100;
constexpr int kLinesKept = 99;

} // namespace

ActivityPane::ActivityPane(QWidget* parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    setUndoRedoEnabled(false);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

QString ActivityPane::displayLine(const std::string& line) {
    QString s = QString::fromUtf8(line.data(), static_cast<qsizetype>(line.size()));
    // One pane line is one block: a lone CR or LF shows as a blank.
    s.replace(QLatin1Char('\r'), QLatin1Char(' '));
    s.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return s;
}

std::string ActivityPane::text() const {
    std::string out;
    for (size_t i = 0; i < lines_.size(); ++i) {
        if (i)
            out += "\r\n";
        out += lines_[i];
    }
    return out;
}

void ActivityPane::addActivity(const std::string& text) {
    // Trim first, so a pane that a multi-line append took past the cap comes back to 99.
    int count = lineCount();
    if (count >= kTrimThreshold) {
        int drop = count - kLinesKept;
        lines_.erase(lines_.begin(), lines_.begin() + drop);
        QTextCursor cursor(document());
        cursor.movePosition(QTextCursor::Start);
        cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor, drop);
        cursor.removeSelectedText();
    }

    std::string appended = text;
    if (appended.size() < 2 || appended.compare(appended.size() - 2, 2, "\r\n") != 0)
        appended += "\r\n";

    // The open last line is always empty here (every append ends with CR LF); split the
    // appended text into it at each CR LF.
    std::string& open = lines_.back();
    size_t start = 0;
    QString display;
    bool firstPiece = true;
    while (true) {
        size_t at = appended.find("\r\n", start);
        std::string piece =
            appended.substr(start, at == std::string::npos ? std::string::npos : at - start);
        if (firstPiece) {
            open += piece;
            display = displayLine(piece);
            firstPiece = false;
        } else {
            lines_.push_back(piece);
            display += QChar::ParagraphSeparator;
            display += displayLine(piece);
        }
        if (at == std::string::npos)
            break;
        start = at + 2;
    }

    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(display);
    scrollToEnd();
}

void ActivityPane::clearPane() {
    lines_.assign(1, std::string());
    clear();
}

void ActivityPane::scrollToEnd() {
    QTextCursor cursor = textCursor();
    cursor.movePosition(QTextCursor::End);
    setTextCursor(cursor);
    ensureCursorVisible();
}

} // namespace tw::ui
