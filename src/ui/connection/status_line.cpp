#include "ui/connection/status_line.h"

#include "ui/common/icons.h"

#include <QAccessibleWidget>
#include <QFontMetrics>
#include <QProgressBar>
#include <algorithm>
#include <cmath>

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
constexpr int kBarPadding = 8; // beside the bar's text, inside its frame
const QString kBarSeparator = QStringLiteral(" \u00B7 ");
// The widest text the bar usually needs; it never takes more than a third of the line.
const QString kWidestBarText =
    QStringLiteral("100% \u00B7 999.9 KiB/s \u00B7 00:00 left");

// Bytes in the units a user reads: "512 bytes", "1.5 KiB", "12.3 MiB", "1.02 GiB".
QString humanBytes(double bytes) {
    if (bytes < 1024)
        return QStringLiteral("%1 bytes").arg(static_cast<qint64>(bytes));
    const char* units[] = {"KiB", "MiB", "GiB", "TiB"};
    int u = 0;
    bytes /= 1024;
    while (bytes >= 1024 && u < 3) {
        bytes /= 1024;
        ++u;
    }
    return QStringLiteral("%1 %2").arg(bytes, 0, 'f', u >= 2 ? 2 : 1).arg(QLatin1String(units[u]));
}

QString duration(double seconds) {
    const qint64 s = static_cast<qint64>(std::ceil(seconds));
    const qint64 h = s / 3600, m = (s / 60) % 60, sec = s % 60;
    if (h > 0)
        return QStringLiteral("%1:%2:%3").arg(h).arg(m, 2, 10, QLatin1Char('0')).arg(sec, 2, 10,
                                                                                      QLatin1Char('0'));
    return QStringLiteral("%1:%2").arg(m).arg(sec, 2, 10, QLatin1Char('0'));
}

// A progress bar whose text is its format whole when that fits, else as many of its leading
// parts as fit: the style draws it even while the bar is busy (no size known).
class TransferBar : public QProgressBar {
public:
    using QProgressBar::QProgressBar;
    void setParts(const QStringList& parts) {
        parts_ = parts;
        setFormat(parts.join(kBarSeparator));
    }
    QString text() const override {
        const int room = contentsRect().width() - kBarPadding;
        const QFontMetrics metrics = fontMetrics();
        QString shown;
        for (const QString& part : parts_) {
            const QString longer = shown.isEmpty() ? part : shown + kBarSeparator + part;
            if (!shown.isEmpty() && metrics.horizontalAdvance(longer) > room)
                break;
            shown = longer;
        }
        return shown;
    }

private:
    QStringList parts_;
};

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

    bar_ = new TransferBar(this);
    bar_->setObjectName(QStringLiteral("transferProgress"));
    bar_->setAccessibleName(QStringLiteral("Transfer progress"));
    bar_->setRange(0, 100);
    bar_->setTextVisible(true);
    bar_->setAlignment(Qt::AlignCenter);
    bar_->hide();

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
    // The detail names the protocol first: an SSH session's says so ("SSH, aes256-ctr, ...").
    const bool ssh = detail_ == "SSH" || detail_.starts_with("SSH,") || detail_.starts_with("SSH-");
    QString text = ssh ? QStringLiteral("Encrypted connection (SSH)")
                       : QStringLiteral("Encrypted connection (TLS)");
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
    // A square as high as the inside of the frame, at its right end; the bar left of it.
    const int frame = frameWidth();
    const int side = std::max(0, height() - 2 * frame);
    padlock_->setGeometry(width() - frame - side, frame, side, side);
    padlock_->setPixmap(resourcePixmap(encrypted_ ? kClosedPadlock : kOpenPadlock, side));
    int right = padlock_->isVisibleTo(this) ? side + kPadlockGap : 0;
    if (bar_) {
        const int wanted = bar_->fontMetrics().horizontalAdvance(kWidestBarText) + 2 * kBarPadding;
        const int barWidth = std::min(wanted, width() / 3);
        bar_->setGeometry(width() - frame - right - barWidth, frame, barWidth, side);
        if (bar_->isVisibleTo(this))
            right += barWidth + kPadlockGap;
    }
    setContentsMargins(0, 0, right, 0);
}

int StatusLine::percentOf(const engine::TransferProgress& p) {
    if (!p.active)
        return -2;
    if (p.total == 0)
        return -1;
    const double percent = static_cast<double>(p.done) * 100.0 / static_cast<double>(p.total);
    return static_cast<int>(std::clamp(percent, 0.0, 100.0));
}

QString StatusLine::transferText(const engine::TransferProgress& p) {
    QString text = humanBytes(static_cast<double>(p.done));
    if (p.total > 0)
        text += QStringLiteral(" of ") + humanBytes(static_cast<double>(p.total));
    text += QStringLiteral(", ") + humanBytes(p.bytesPerSecond) + QStringLiteral("/s");
    if (p.total > p.done && p.bytesPerSecond > 0)
        text += QStringLiteral(", ") +
                duration(static_cast<double>(p.total - p.done) / p.bytesPerSecond) +
                QStringLiteral(" left");
    return text;
}

QStringList StatusLine::barTextParts(const engine::TransferProgress& p) {
    QStringList parts;
    if (!p.active)
        return parts;
    if (p.total > 0)
        parts << QStringLiteral("%1%").arg(percentOf(p));
    else
        parts << humanBytes(static_cast<double>(p.done));
    if (p.bytesPerSecond > 0) {
        parts << humanBytes(p.bytesPerSecond) + QStringLiteral("/s");
        if (p.total > p.done)
            parts << duration(static_cast<double>(p.total - p.done) / p.bytesPerSecond) +
                         QStringLiteral(" left");
    }
    return parts;
}

QString StatusLine::barText(const engine::TransferProgress& p) {
    return barTextParts(p).join(kBarSeparator);
}

void StatusLine::setTransfer(const engine::TransferProgress& p) {
    const int percent = percentOf(p);
    const bool wasShown = bar_->isVisibleTo(this);
    if (percent == -2) {
        bar_->hide();
        bar_->setToolTip({});
        bar_->setAccessibleDescription({});
    } else {
        if (percent == -1) {
            bar_->setRange(0, 0); // busy: the size is unknown
        } else {
            bar_->setRange(0, 100);
            bar_->setValue(percent);
        }
        static_cast<TransferBar*>(bar_)->setParts(barTextParts(p));
        const QString text = transferText(p);
        bar_->setToolTip(text);
        bar_->setAccessibleDescription(text);
        bar_->show();
    }
    if (wasShown != bar_->isVisibleTo(this))
        placePadlock();
}

} // namespace tw::ui
