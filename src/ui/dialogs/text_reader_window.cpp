/*
 * Shows a text in a read-only field that fills a top-level window. Callers set title and call
 * setText() first; start() then copies both into the widgets, sets ready and shows the window.
 * exec() adds a local event loop that ends with the finished signal. showTextReader() waits in
 * that loop with a reader on the stack, while openTextReader() returns at once and leaves a heap
 * reader to delete itself.
 */
#include "ui/dialogs/text_reader_window.h"

#include "ui/common/controls.h"
#include "ui/common/dialog_units.h"
#include "ui/common/icons.h"
#include "ui/common/qt_text.h"
#include "ui/common/window_frame.h"

#include <QEventLoop>
#include <QFontDatabase>
#include <QKeyEvent>
#include <QPlainTextEdit>

#include <algorithm>
#include <cstring>

namespace tw::ui {

TextReaderWindow::TextReaderWindow() : QDialog(nullptr) {
    readerIcon = resourceIcon(140);
    setWindowTitle(QStringLiteral("Text Reader Window"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    setSizeGripEnabled(false);
    const QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    setFont(fixed);
    resize(dialogUnitsToPixels(dialogBaseUnits(fixed), QSize(336, 202)));
    // A large fixed font makes a large window: never larger than the screen.
    const QMargins m = frameMargins(this);
    const QRect frame = fittedToScreen(geometry().marginsAdded(m));
    // resize() takes the size without the frame, so the margins added for the screen check come
    // off again.
    resize(frame.marginsRemoved(m).size());

    edit_ = new QPlainTextEdit(this);
    setControlId(edit_, 1005);
    edit_->setReadOnly(true);
    edit_->setLineWrapMode(QPlainTextEdit::NoWrap);
    edit_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    edit_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    edit_->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    edit_->setFont(fixed);
    edit_->setAccessibleName(QStringLiteral("Text"));
}

void TextReaderWindow::setText(std::string_view text) {
    // Clearing the whole buffer first removes the remains of a longer earlier text and provides
    // the terminator. A text of 60000 bytes is cut to 50008.
    textBuffer.fill('\0');
    std::memcpy(textBuffer.data(), text.data(), std::min(text.size(), kMaxText));
}

void TextReaderWindow::start() {
    setWindowIcon(readerIcon);
    setWindowTitle(literalTitle(title));
    edit_->setFocus();
    // The shown text ends at the first zero byte, so a zero inside it hides whatever follows.
    const char* end = static_cast<const char*>(std::memchr(textBuffer.data(), 0, kBufferSize));
    const size_t length = end ? static_cast<size_t>(end - textBuffer.data()) : kBufferSize;
    edit_->setPlainText(toQt(std::string(textBuffer.data(), length)));
    edit_->moveCursor(QTextCursor::Start);
    edit_->ensureCursorVisible();
    edit_->setAccessibleName(toQt(title));
    ready = true;
    layOut();
    show();
}

int TextReaderWindow::exec() {
    start();
    QEventLoop loop;
    // accept() and reject() both emit finished, so Enter, Escape and the close box all end the
    // loop.
    connect(this, &QDialog::finished, &loop, &QEventLoop::quit);
    loop.exec(QEventLoop::DialogExec);
    return result();
}

void TextReaderWindow::layOut() {
    // Resize events that arrive before start() change nothing; start() sets ready and then lays
    // out itself.
    if (!ready)
        return;
    edit_->setGeometry(0, 0, width(), height());
    update();
}

void TextReaderWindow::keyPressEvent(QKeyEvent* event) {
    // Enter closes the reader like Escape (there is no button to take it).
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TextReaderWindow::resizeEvent(QResizeEvent* event) {
    layOut();
    QDialog::resizeEvent(event);
}

void showTextReader(const std::string& title, std::string_view text) {
    TextReaderWindow reader;
    reader.title = title;
    reader.setText(text);
    reader.exec();
}

void openTextReader(const std::string& title, std::string_view text,
                    std::function<void()> onClosed) {
    auto* reader = new TextReaderWindow;
    reader->title = title;
    reader->setText(text);
    QObject::connect(reader, &QDialog::finished, reader, [reader, onClosed = std::move(onClosed)] {
        if (onClosed)
            onClosed();
        // The reader is still emitting finished at this point, so its deletion is put off until
        // control is back in the event loop.
        reader->deleteLater();
    });
    reader->start();
}

} // namespace tw::ui
