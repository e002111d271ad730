/*
 * Draws the captions of push buttons and check boxes over several rows: the style paints the
 * control without its text, then the caption is drawn into textArea() with the shared flags. For
 * the check box the same textArea() also feeds the size hints, so a change to it moves both the
 * painting and the measuring.
 */
#include "ui/common/wrap_buttons.h"

#include <QStyleOptionButton>
#include <QStylePainter>

#include <algorithm>

namespace tw::ui {

QRect WrapPushButton::textArea(const QSize& size) {
    return QRect(QPoint(0, 0), size).adjusted(3, 1, -3, -1);
}

void WrapPushButton::paintEvent(QPaintEvent*) {
    QStylePainter p(this);
    QStyleOptionButton opt;
    initStyleOption(&opt);
    // With the text cleared the style paints only the button itself; otherwise its one-line
    // caption would lie under the wrapped one.
    opt.text.clear();
    p.drawControl(QStyle::CE_PushButton, opt);
    p.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
    p.drawText(textArea(size()), Qt::AlignCenter | kWrapTextFlags, text());
}

QRect WrapCheckBox::textArea(const QSize& size) const {
    QStyleOptionButton opt;
    opt.initFrom(this);
    opt.rect = QRect(QPoint(0, 0), size);
    const QRect indicator = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &opt, this);
    // right() is the last pixel inside the indicator: for one covering 0 to 12 the text starts at
    // 16, leaving three pixels free.
    return opt.rect.adjusted(indicator.right() + 4, 0, 0, 0);
}

namespace {

QString withoutMnemonic(QString text) {
    // The doubled mark is parked as \x01 while single ones go: "R&&D &Now" becomes "R&D Now".
    text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    text.remove(u'&');
    text.replace(u'\x01', u'&');
    return text;
}

} // namespace

int WrapCheckBox::heightForWidth(int width) const {
    QStyleOptionButton opt;
    opt.initFrom(this);
    opt.rect = QRect(0, 0, width, 1000);
    const QRect indicator = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &opt, this);
    // The great height only leaves room; the width alone decides where rows break.
    const QRect area = textArea(QSize(width, 1 << 16));
    const int rows =
        text().isEmpty() || area.width() <= 0
            ? 0
            : fontMetrics().boundingRect(area, Qt::AlignLeft | kWrapTextFlags, text()).height();
    return std::max(indicator.height(), rows);
}

QSize WrapCheckBox::minimumSizeHint() const {
    int widestWord = 0;
    for (const QString& word : withoutMnemonic(text()).split(u' ', Qt::SkipEmptyParts))
        widestWord = std::max(widestWord, fontMetrics().horizontalAdvance(word));
    const int beside = textArea(QSize(1000, 100)).left();
    // Text starting at 16 and a widest word of 40 give 57.
    const int width = beside + widestWord + 1;
    return {width, heightForWidth(width)};
}

QSize WrapCheckBox::sizeHint() const {
    const QSize least = minimumSizeHint();
    // Too narrow for its widest word, the box asks for the minimum; otherwise it keeps its width
    // and asks for the rows needed there.
    if (width() < least.width())
        return least;
    return {width(), heightForWidth(width())};
}

void WrapCheckBox::paintEvent(QPaintEvent*) {
    QStylePainter p(this);
    QStyleOptionButton opt;
    initStyleOption(&opt);
    QRect indicator = style()->subElementRect(QStyle::SE_CheckBoxIndicator, &opt, this);
    indicator.moveTop((height() - indicator.height()) / 2);
    QStyleOptionButton box = opt;
    box.rect = indicator;
    p.drawPrimitive(QStyle::PE_IndicatorCheckBox, box);
    const QRect textRect = textArea(size());
    p.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | kWrapTextFlags, text());
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = textRect;
        p.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
}

bool WrapCheckBox::hitButton(const QPoint& pos) const {
    // The blank space beside a short caption toggles the box too.
    return rect().contains(pos);
}

} // namespace tw::ui
