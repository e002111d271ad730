#include "ui/connection/status_line.h"

#include "ui/common/icons.h"

#include <QAccessibleWidget>

namespace tw::ui {
namespace {

constexpr int kClosedPadlock = 142;
const char* const kEmptyStatusName = "Status";

// A screen reader finds the status line by its role (its "read the status bar" command) and
// hears its text as the name; the padlock inside is its child.
QAccessibleInterface* statusLineAccessible(const QString&, QObject* object) {
    if (auto* line = qobject_cast<StatusLine*>(object))
        return new QAccessibleWidget(line, QAccessible::StatusBar);
    return nullptr;
}
constexpr int kOpenPadlock = 143;
constexpr int kPadlockGap = 2; // between the text and the padlock

} // namespace

StatusLine::StatusLine(QWidget* parent) : QLabel(parent) {
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setTextFormat(Qt::PlainText);
    setWordWrap(false);
    // Placed by setGeometry, never by a layout: a text change costs no relayout.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);

    padlock_ = new QLabel(this);
    padlock_->setObjectName(QStringLiteral("padlock"));
    padlock_->setAlignment(Qt::AlignCenter);
    padlock_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    padlock_->hide();
    setSecurity(false, {});

    static const bool installed = (QAccessible::installFactory(statusLineAccessible), true);
    (void)installed;
    setAccessibleName(QString::fromLatin1(kEmptyStatusName));
}

void StatusLine::setStatus(const std::string& text) {
    if (text == status_)
        return;
    status_ = text;
    const QString shown = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    setText(shown);
    // The name is the text: an assistive tool hears each new status (a name-change event).
    setAccessibleName(shown.isEmpty() ? QString::fromLatin1(kEmptyStatusName) : shown);
}

QString StatusLine::securityText() const {
    if (!encrypted_)
        return QStringLiteral("Not encrypted");
    QString text = QStringLiteral("Encrypted connection (TLS)");
    if (!detail_.empty())
        text += QStringLiteral(": ") +
                QString::fromUtf8(detail_.data(), static_cast<qsizetype>(detail_.size()));
    return text;
}

void StatusLine::setSecurity(bool encrypted, const std::string& detail) {
    encrypted_ = encrypted;
    detail_ = encrypted ? detail : std::string();
    placePadlock(); // the pixmap follows the size
    padlock_->setAccessibleName(securityText());
    padlock_->setAccessibleDescription(securityText());
}

void StatusLine::setPadlockShown(bool shown) {
    padlock_->setVisible(shown);
    placePadlock();
}

void StatusLine::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    placePadlock();
}

void StatusLine::placePadlock() {
    // A square as high as the inside of the frame, at its right end.
    const int frame = frameWidth();
    const int side = std::max(0, height() - 2 * frame);
    padlock_->setGeometry(width() - frame - side, frame, side, side);
    padlock_->setPixmap(resourcePixmap(encrypted_ ? kClosedPadlock : kOpenPadlock, side));
    setContentsMargins(0, 0, padlock_->isVisibleTo(this) ? side + kPadlockGap : 0, 0);
}

} // namespace tw::ui
