#pragma once
// A report-style listing: three left-aligned columns "Name" 300, "Size" 100, "Date" 100,
// several rows selectable, no in-place editing. The columns grow with the window's layout
// factor, size and date at least to their widest texts, and the name column takes the width
// the view has beyond them. A click on a heading sorts by that column,
// a second click in reverse; the parent row and the directories stay ahead of the files.
// A table view, not a tree: a tree view lays out every row it holds after each insertion,
// which a listing of a million rows cannot afford while its rows arrive.
#include "ui/connection/listing_model.h"
#include <QElapsedTimer>
#include <QTableView>
#include <vector>

class QHeaderView;

namespace tw::ui {

class FreeWidthColumn;

class ListingView : public QTableView {
    Q_OBJECT
public:
    explicit ListingView(QWidget* parent = nullptr);

    ListingModel& listing() { return *model_; }
    const ListingModel& listing() const { return *model_; }
    QHeaderView* header() const { return horizontalHeader(); }

    std::vector<int> selectedRows() const; // ascending
    bool isRowSelected(int row) const;
    int focusedRow() const; // -1 when no row has the focus
    void deselectRow(int row);
    void selectRow(int row, bool select = true);
    void setFocusedRow(int row);
    // What a click on the heading of `column` does.
    void sortByHeading(int column);
    // Typed text jumps to the next row whose name (without its group blanks) starts with it,
    // regardless of case; keys typed in quick succession extend the text.
    void keyboardSearch(const QString& search) override;
    // The row a drag would drop onto, drawn framed; -1 for none.
    void setDropTargetRow(int row);
    int dropTargetRow() const { return dropTargetRow_; }
    // The tabled column widths grown by the window's layout factor (1: as tabled).
    void setLayoutScale(double scale);

protected:
    // As in a list of rows: Home and End go to the first and the last row, Left and Right move
    // to no other cell; the caret stays in the first column.
    QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void makeRowsHeader();
    int findTyped(const QString& text, int from) const;

    ListingModel* model_;
    FreeWidthColumn* nameColumn_ = nullptr;
    int rowsBeforeReset_ = 0;
    QString typed_;
    QElapsedTimer typedAt_;
    int dropTargetRow_ = -1;
};

} // namespace tw::ui
