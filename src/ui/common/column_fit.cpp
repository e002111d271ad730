/*
 * Measures in the view's own font and style, so that computed widths agree with what is painted.
 * FreeWidthColumn works its section's width out afresh from the header and the viewport whenever
 * either changes, keeping no earlier result. cellWidthFor() and elidedCellText() fill the same
 * style option and ask the style what room it leaves for text, one to size a column, the other to
 * decide on a tool tip.
 */
#include "ui/common/column_fit.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QHeaderView>
#include <QStyle>
#include <QStyleOptionViewItem>

#include <algorithm>

namespace tw::ui {

namespace {

// The margin the style keeps on each side of an item's text (as QCommonStyle draws it).
int textMargin(const QAbstractItemView* view) {
    return view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, view) + 1;
}

} // namespace

FreeWidthColumn::FreeWidthColumn(QAbstractItemView* view, QHeaderView* header, int section,
                                 int tabledWidth)
    : QObject(view), view_(view), header_(header), section_(section), tabledWidth_(tabledWidth) {
    // The viewport is watched, not the view: a scroll bar that appears narrows the viewport while
    // the view keeps its size.
    view->viewport()->installEventFilter(this);
    connect(header, &QHeaderView::sectionResized, this, [this](int logical, int, int) {
        if (logical != section_)
            refit();
    });
    refit();
}

void FreeWidthColumn::setTabledWidth(int width) {
    tabledWidth_ = width;
    refit();
}

// With a tabled width of 150 and other sections totalling 300, a viewport of 500 gives 200; one of
// 400 would leave 100, so 150 stays and the row overflows. Hidden sections take no room.
void FreeWidthColumn::refit() {
    if (fitting_)
        return;
    int others = 0;
    for (int i = 0; i < header_->count(); ++i)
        if (i != section_ && !header_->isSectionHidden(i))
            others += header_->sectionSize(i);
    const int width = std::max(tabledWidth_, view_->viewport()->width() - others);
    if (header_->sectionSize(section_) == width)
        return;
    // Resizing the section can lead back here, through a scroll bar that changes the viewport; the
    // flag stops that recursion.
    fitting_ = true;
    header_->resizeSection(section_, width);
    fitting_ = false;
}

bool FreeWidthColumn::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize && watched == view_->viewport())
        refit();
    return false;
}

namespace {

QStyleOptionViewItem cellOption(const QAbstractItemView* view, const QRect& rect,
                                const QString& text, bool icon) {
    QStyleOptionViewItem opt;
    opt.initFrom(view);
    opt.rect = rect;
    opt.widget = view;
    opt.font = view->font();
    opt.fontMetrics = view->fontMetrics();
    opt.text = text;
    opt.features |= QStyleOptionViewItem::HasDisplay;
    opt.decorationSize = view->iconSize();
    opt.showDecorationSelected = true; // the text's whole room, not only the text's own size
    if (icon)
        opt.features |= QStyleOptionViewItem::HasDecoration;
    return opt;
}

// The width the style leaves for the text in a cell of that option.
int textRoom(const QAbstractItemView* view, const QStyleOptionViewItem& opt) {
    const QRect textRect = view->style()->subElementRect(QStyle::SE_ItemViewItemText, &opt, view);
    return textRect.width() - 2 * textMargin(view);
}

} // namespace

// The style's overhead is measured on a generous probe cell: a widest text of 50 gives a probe of
// 300, and if 290 of it is left for text, the result is 50 + 300 - 290 = 60. Without samples only
// the overhead is returned.
int cellWidthFor(const QAbstractItemView* view, const QStringList& samples) {
    const QFontMetrics metrics = view->fontMetrics();
    int widest = 0;
    QString widestText;
    for (const QString& s : samples)
        if (const int w = metrics.horizontalAdvance(s); w > widest)
            widest = w, widestText = s;
    // What the style keeps around the text in a cell.
    const int probe = 4 * widest + 100;
    const QRect cell(0, 0, probe, metrics.height() + 4);
    return widest + probe - textRoom(view, cellOption(view, cell, widestText, false));
}

QString elidedCellText(const QAbstractItemView* view, const QModelIndex& index) {
    if (!index.isValid())
        return {};
    const QString text = index.data(Qt::DisplayRole).toString();
    if (text.isEmpty())
        return {};
    QStyleOptionViewItem opt =
        cellOption(view, view->visualRect(index), text, index.data(Qt::DecorationRole).isValid());
    opt.index = index;
    const QVariant align = index.data(Qt::TextAlignmentRole);
    if (align.isValid())
        opt.displayAlignment = Qt::Alignment(align.toInt());
    return view->fontMetrics().horizontalAdvance(text) > textRoom(view, opt) ? text : QString();
}

} // namespace tw::ui
