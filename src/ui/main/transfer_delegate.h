#pragma once
// The "Status" column of the connections list: the status text, and while a connection
// transfers a file, a thin bar of its percent along the bottom of the cell (busy while the
// size is unknown).
#include <QStyledItemDelegate>

namespace tw::ui {

class TransferDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};

} // namespace tw::ui
