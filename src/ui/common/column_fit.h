#pragma once
// Columns of report lists at the user's font and in a window wider than its table: a column
// takes the width its view leaves free (never less than its tabled width), a column is at least
// as wide as the widest text of its kind, and a cell whose text does not fit shows it whole in
// its tool tip.
#include <QObject>
#include <QString>
#include <QStringList>

class QAbstractItemView;
class QHeaderView;
class QModelIndex;

namespace tw::ui {

// Keeps `section` of `header` as wide as the viewport of `view` leaves free beside the other
// sections, and at least `tabledWidth`. Follows the viewport's size (scroll bars included) and
// the widths of the other sections; owned by the view.
class FreeWidthColumn : public QObject {
public:
    FreeWidthColumn(QAbstractItemView* view, QHeaderView* header, int section, int tabledWidth);

    void setTabledWidth(int width);
    void refit();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QAbstractItemView* view_;
    QHeaderView* header_;
    int section_;
    int tabledWidth_;
    bool fitting_ = false;
};

// The width a cell of `view` needs to show each of `samples` whole (text and its margins; no
// icon), the largest of them.
int cellWidthFor(const QAbstractItemView* view, const QStringList& samples);

// The display text of `index` when the view draws it cut short (elided), else empty.
QString elidedCellText(const QAbstractItemView* view, const QModelIndex& index);

} // namespace tw::ui
