#include "ui/connection/status_line.h"

namespace tw::ui {

StatusLine::StatusLine(QWidget* parent) : QLabel(parent) {
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    // Placed by setGeometry, never by a layout: a text change costs no relayout.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
}

void StatusLine::setStatus(const std::string& text) {
    if (text == status_)
        return;
    status_ = text;
    setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

} // namespace tw::ui
