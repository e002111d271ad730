/*
 * Paints a push button and a check box by hand so that their captions can wrap: the style draws
 * the button body or the indicator, and the caption is drawn afterwards with word wrap. The style
 * option is filled afresh at each paint.
 */
#include "ui/connection/wrap_buttons.h"

#include <QStyleOptionButton>
#include <QStylePainter>

namespace tw::ui {

void WrapPushButton::paintEvent(QPaintEvent*) {
    QStylePainter p(this);
    QStyleOptionButton opt;
    initStyleOption(&opt);
    // With the text left in, the style would draw its own caption underneath the wrapped one.
    opt.text.clear();
    p.drawControl(QStyle::CE_PushButton, opt);
    p.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
    p.drawText(rect().adjusted(3, 1, -3, -1), Qt::AlignCenter | Qt::TextWordWrap, text());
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
    // An indicator 13 pixels wide at x 0 has right() 12, so the caption starts at x 16.
    QRect textRect = rect().adjusted(indicator.right() + 4, 0, 0, 0);
    p.setPen(
        palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::WindowText));
    p.drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap, text());
    if (hasFocus()) {
        QStyleOptionFocusRect focus;
        focus.initFrom(this);
        focus.rect = textRect;
        p.drawPrimitive(QStyle::PE_FrameFocusRect, focus);
    }
}

// Makes the whole rectangle clickable, because the caption is not laid out where the style expects
// it.
bool WrapCheckBox::hitButton(const QPoint& pos) const {
    return rect().contains(pos);
}

} // namespace tw::ui
