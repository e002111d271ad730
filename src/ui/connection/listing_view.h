#pragma once
// A report-style listing: three left-aligned columns "Name" 300, "Size" 100, "Date" 100,
// several rows selectable, headings that do nothing, no in-place editing.
#include "ui/connection/listing_model.h"
#include <QTreeView>
#include <vector>

namespace tw::ui {

class ListingView : public QTreeView {
    Q_OBJECT
public:
    explicit ListingView(QWidget* parent = nullptr);

    ListingModel& listing() { return *model_; }
    const ListingModel& listing() const { return *model_; }

    std::vector<int> selectedRows() const; // ascending
    bool isRowSelected(int row) const;
    int focusedRow() const; // -1 when no row has the focus
    void deselectRow(int row);
    void selectRow(int row, bool select = true);
    void setFocusedRow(int row);

private:
    ListingModel* model_;
};

} // namespace tw::ui
