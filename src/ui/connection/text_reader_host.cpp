/*
 * Builds a free-standing read-only window for a text already in memory and returns it while it is
 * still shown.
 */
#include "ui/connection/text_reader_host.h"

#include "ui/common/qt_text.h"
#include <QPlainTextEdit>

namespace tw::ui {

QWidget* openTextReaderWindow(const std::string& title, const std::string& text,
                              std::function<void()> closed) {
    auto* reader = new QPlainTextEdit;
    reader->setObjectName(QStringLiteral("textReader"));
    // Without a parent nothing else deletes the window; closing it does, so the returned pointer
    // dangles after that.
    reader->setAttribute(Qt::WA_DeleteOnClose);
    reader->setReadOnly(true);
    reader->setWindowTitle(toQt(title));
    reader->setAccessibleName(toQt(title));
    // The read stops at the first zero byte, as the reader shows a zero-terminated text.
    std::string shown = text.substr(0, text.find('\0'));
    QString body = toQt(shown);
    body.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    reader->setPlainText(body);
    reader->resize(600, 400);
    // An empty function would throw when called, so it is not connected. The lambda holds its own
    // copy, valid after the caller has returned.
    if (closed)
        QObject::connect(reader, &QObject::destroyed, [closed] { closed(); });
    reader->show();
    return reader;
}

} // namespace tw::ui
