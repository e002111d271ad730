/*
 * Paints the ordinary cell first and then, when the index carries a valid percent, a progress bar
 * over its lower edge.
 */
#include "ui/main/transfer_delegate.h"

#include "ui/common/transfer_role.h"
#include <QApplication>
#include <algorithm>
#include <QPainter>
#include <QStyleOptionProgressBar>

namespace tw::ui {

void TransferDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const {
    QStyledItemDelegate::paint(painter, option, index);
    const QVariant percent = index.data(kTransferPercentRole);
    if (!percent.isValid())
        return;
    QStyleOptionProgressBar bar;
    // QRect::bottom() is the last row inside, so with bottom 19 the bar covers rows 16 to 19.
    bar.rect = QRect(option.rect.left() + 1, option.rect.bottom() - 3, option.rect.width() - 2, 4);
    bar.state = QStyle::State_Enabled | QStyle::State_Horizontal;
    bar.minimum = 0;
    // Percent 40 gives 40 of 0..100; -1 gives the busy range with progress 0.
    bar.maximum = percent.toInt() < 0 ? 0 : 100; // 0..0: busy
    bar.progress = std::max(0, percent.toInt());
    bar.textVisible = false;
    QStyle* style = option.widget ? option.widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ProgressBar, &bar, painter, option.widget);
}

} // namespace tw::ui
