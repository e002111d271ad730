/*
 * Measures captions against the rectangles meant for them and finds the one growth factor a whole
 * layout needs. captionScale tries a factor, scaledRect turns it into whole pixels and captionFits
 * measures the caption in the result, so the size tested already includes the rounding. The factor
 * passes between windows as a dynamic property on the widget.
 */
#include "ui/common/caption_fit.h"

#include "ui/common/wrap_buttons.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QVariant>

#include <algorithm>
#include <cmath>

namespace tw::ui {

namespace {

constexpr const char* kScaleProperty = "tw_layoutScale";
// A power of two, so adding it repeatedly to 1.0 stays exact and no rounding error builds up.
constexpr double kStep = 1.0 / 32;
constexpr double kLargest = 8.0; // beyond this no screen holds the window anyway

bool textFits(const QFontMetrics& metrics, const QRect& area, int flags, const QString& text) {
    if (text.isEmpty())
        return true;
    // An empty caption has already passed, even in a rectangle with no room at all.
    if (area.width() <= 0 || area.height() <= 0)
        return false;
    // The area guides wrapping and alignment but does not clip the result, so text that is too
    // long shows up as a larger rectangle.
    const QRect need = metrics.boundingRect(area, flags, text);
    return need.width() <= area.width() && need.height() <= area.height();
}

QRect pushButtonArea(const QPushButton* button, const QSize& size) {
    QStyleOptionButton opt;
    opt.initFrom(button);
    // initFrom copied the button's present geometry; the size under test must replace it.
    opt.rect = QRect(QPoint(0, 0), size);
    opt.text = button->text();
    // Some styles reserve a border for default buttons, which leaves less room for the text.
    if (button->autoDefault() || button->isDefault())
        opt.features |= QStyleOptionButton::AutoDefaultButton;
    if (button->isDefault())
        opt.features |= QStyleOptionButton::DefaultButton;
    if (button->isFlat())
        opt.features |= QStyleOptionButton::Flat;
    return button->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, button);
}

QRect checkBoxArea(const QCheckBox* box, const QSize& size) {
    QStyleOptionButton opt;
    opt.initFrom(box);
    opt.rect = QRect(QPoint(0, 0), size);
    opt.text = box->text();
    return box->style()->subElementRect(QStyle::SE_CheckBoxContents, &opt, box);
}

} // namespace

bool captionFits(const QWidget* control, const QSize& size) {
    const QFontMetrics metrics(control->font());
    // The wrapping classes are tried first: a later branch that also matched such a control would
    // measure its caption without wrapping.
    if (auto* b = qobject_cast<const WrapPushButton*>(control))
        return textFits(metrics, WrapPushButton::textArea(size), Qt::AlignCenter | kWrapTextFlags,
                        b->text());
    if (auto* c = qobject_cast<const WrapCheckBox*>(control))
        return textFits(metrics, c->textArea(size), Qt::AlignLeft | kWrapTextFlags, c->text());
    if (auto* b = qobject_cast<const QPushButton*>(control))
        return textFits(metrics, pushButtonArea(b, size), Qt::AlignCenter | Qt::TextShowMnemonic,
                        b->text());
    if (auto* c = qobject_cast<const QCheckBox*>(control))
        return textFits(metrics, checkBoxArea(c, size), Qt::AlignLeft | Qt::TextShowMnemonic,
                        c->text());
    if (auto* l = qobject_cast<const QLabel*>(control)) {
        // Font metrics would count the tags of rich text as visible characters, so such a label is
        // not measured.
        if (l->textFormat() == Qt::RichText || l->text().isEmpty())
            return true;
        QRect area = QRect(QPoint(0, 0), size).marginsRemoved(l->contentsMargins());
        area.adjust(l->margin(), l->margin(), -l->margin(), -l->margin());
        // Without a buddy a label draws an ampersand as it stands, so it must count towards the
        // width.
        const int flags = int(l->alignment()) | (l->wordWrap() ? Qt::TextWordWrap : 0) |
                          (l->buddy() ? Qt::TextShowMnemonic : 0);
        return textFits(metrics, area, flags, l->text());
    }
    if (auto* g = qobject_cast<const QGroupBox*>(control)) {
        // The title stands in the frame's top edge, clear of its corners.
        const QRect area(0, 0, size.width() - 16, size.height());
        return textFits(metrics, area, Qt::TextShowMnemonic, g->title());
    }
    return true;
}

// The factor only rises: if one control needs 1.0625 (two steps), the next starts there, and the
// result serves both. Null controls are skipped. At the upper limit the search ends, whether or
// not the caption fits.
double captionScale(const std::vector<std::pair<const QWidget*, QRect>>& tabled) {
    double scale = 1.0;
    for (const auto& [control, rect] : tabled) {
        if (!control)
            continue;
        // Every control needs at least the factor found so far; look only beyond it.
        while (scale < kLargest && !captionFits(control, scaledRect(rect, scale).size()))
            scale += kStep;
    }
    return scale;
}

// Rounds the edges, not the width, so that rectangles that touch in the table still touch. At
// 1.25, x 10 with width 50 becomes left 13 and right 75, and a neighbour at 60 also starts at 75;
// a width rounded by itself (63) would overlap it by one pixel.
QRect scaledRect(const QRect& rect, double scale) {
    if (scale == 1.0)
        return rect;
    const int left = int(std::lround(rect.x() * scale));
    const int top = int(std::lround(rect.y() * scale));
    const int right = int(std::lround((rect.x() + rect.width()) * scale));
    const int bottom = int(std::lround((rect.y() + rect.height()) * scale));
    return QRect(left, top, right - left, bottom - top);
}

QSize scaledSize(const QSize& size, double scale) {
    return scaledRect(QRect(QPoint(0, 0), size), scale).size();
}

int unscaled(int pixels, double scale) {
    return scale == 1.0 ? pixels : int(std::floor(pixels / scale));
}

double layoutScaleOf(const QWidget* window) {
    if (!window)
        return 1.0;
    const QVariant v = window->property(kScaleProperty);
    // A value below 1, or one that does not convert to a number (read as 0), counts as 1.
    return v.isValid() ? std::max(1.0, v.toDouble()) : 1.0;
}

void publishLayoutScale(QWidget* window, double scale) {
    window->setProperty(kScaleProperty, scale);
}

} // namespace tw::ui
