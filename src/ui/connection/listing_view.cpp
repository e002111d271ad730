#include "ui/connection/listing_view.h"

#include <QHeaderView>
#include <algorithm>

namespace tw::ui {

ListingView::ListingView(QWidget* parent) : QTreeView(parent), model_(new ListingModel(this)) {
    setModel(model_);
    setRootIsDecorated(false);
    setItemsExpandable(false);
    setUniformRowHeights(true); // keeps 100,000 rows cheap to lay out
    setSortingEnabled(false);   // the model keeps the order itself
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setAllColumnsShowFocus(true);
    setIconSize(QSize(16, 16));
    header()->setSectionsClickable(false);
    header()->setSectionsMovable(false);
    header()->setStretchLastSection(false);
    header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    header()->resizeSection(0, 300);
    header()->resizeSection(1, 100);
    header()->resizeSection(2, 100);
}

std::vector<int> ListingView::selectedRows() const {
    std::vector<int> out;
    const QItemSelection sel = selectionModel()->selection();
    for (const QItemSelectionRange& range : sel)
        for (int r = range.top(); r <= range.bottom(); ++r)
            out.push_back(r);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

bool ListingView::isRowSelected(int row) const {
    return selectionModel()->isRowSelected(row, {});
}

int ListingView::focusedRow() const {
    QModelIndex current = currentIndex();
    return current.isValid() ? current.row() : -1;
}

void ListingView::deselectRow(int row) {
    selectRow(row, false);
}

void ListingView::selectRow(int row, bool select) {
    if (row < 0 || row >= model_->rowCount())
        return;
    selectionModel()->select(model_->index(row, 0), (select ? QItemSelectionModel::Select
                                                            : QItemSelectionModel::Deselect) |
                                                        QItemSelectionModel::Rows);
}

void ListingView::setFocusedRow(int row) {
    if (row < 0 || row >= model_->rowCount())
        return;
    selectionModel()->setCurrentIndex(model_->index(row, 0), QItemSelectionModel::NoUpdate);
}

} // namespace tw::ui
