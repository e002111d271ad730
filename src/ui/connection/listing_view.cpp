#include "ui/connection/listing_view.h"

#include "ui/common/column_fit.h"

#include <QApplication>
#include <QHeaderView>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <cmath>

namespace tw::ui {

namespace {

constexpr int kNameWidth = 300, kSizeWidth = 100, kDateWidth = 100;

// The widest texts of the size and date columns: a size up to a terabyte, the remote date and
// the local one ("M/D/YY H:MM AM", digits all of one width).
const QStringList& sizeSamples() {
    static const QStringList samples = {QStringLiteral("<Dir>"), QStringLiteral("999999999999")};
    return samples;
}
const QStringList& dateSamples() {
    static const QStringList samples = {QStringLiteral("12/31/2025"),
                                        QStringLiteral("12/31/25 12:59 AM"),
                                        QStringLiteral("12/31/25 12:59 PM")};
    return samples;
}

} // namespace

ListingView::ListingView(QWidget* parent) : QTableView(parent), model_(new ListingModel(this)) {
    setModel(model_);
    setShowGrid(false);
    setWordWrap(false);
    setTabKeyNavigation(false);
    setCornerButtonEnabled(false);
    setSortingEnabled(false); // the model keeps the order itself
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setIconSize(QSize(16, 16));
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    makeRowsHeader();
    // The hidden row header keeps a record per row it ever held; after a big listing a fresh
    // one gives that memory back.
    connect(model_, &QAbstractItemModel::modelAboutToBeReset, this,
            [this] { rowsBeforeReset_ = model_->rowCount(); });
    connect(model_, &QAbstractItemModel::modelReset, this, [this] {
        if (rowsBeforeReset_ >= 65536) // not inside the model's signal the header gets too
            QMetaObject::invokeMethod(this, &ListingView::makeRowsHeader, Qt::QueuedConnection);
        rowsBeforeReset_ = 0;
        // The new rows often come before the view has laid out the empty listing, so the old
        // scroll position would outlive the reset.
        // No row takes the focus: a command on the focused row (Read) must find none until
        // the user picks one.
        verticalScrollBar()->setValue(0);
        dropTargetRow_ = -1;
    });
    QHeaderView* h = horizontalHeader();
    h->setSectionsClickable(true);
    h->setSectionsMovable(false);
    h->setStretchLastSection(false);
    h->setHighlightSections(false);
    h->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    h->setSortIndicatorShown(false); // until the user sorts
    nameColumn_ = new FreeWidthColumn(this, h, 0, kNameWidth);
    setLayoutScale(1.0);
    connect(h, &QHeaderView::sectionClicked, this, &ListingView::sortByHeading);
}

void ListingView::setLayoutScale(double scale) {
    auto grown = [scale](int width) { return int(std::lround(width * scale)); };
    // At a font the table holds, the columns are exactly as tabled; the name column takes
    // what the view has beyond them.
    QHeaderView* h = horizontalHeader();
    h->resizeSection(1, std::max(grown(kSizeWidth), cellWidthFor(this, sizeSamples())));
    h->resizeSection(2, std::max(grown(kDateWidth), cellWidthFor(this, dateSamples())));
    nameColumn_->setTabledWidth(grown(kNameWidth));
}

void ListingView::makeRowsHeader() {
    auto* rowsHeader = new QHeaderView(Qt::Vertical, this);
    rowsHeader->setSectionResizeMode(QHeaderView::Fixed); // one height for all rows
    // Leaves room for the 16-pixel icon even with a small font: a font height of 14 gives rows of
    // 20 pixels, a height of 21 gives 25.
    rowsHeader->setDefaultSectionSize(std::max(fontMetrics().height(), 16) + 4);
    setVerticalHeader(rowsHeader); // the old one is deleted
    rowsHeader->hide();
}

// A new column starts ascending and a second click turns it around. The model begins with names
// ascending, so a first click on Name gives descending.
void ListingView::sortByHeading(int column) {
    if (column < 0 || column > 2)
        return;
    ListingOrder order = model_->order();
    const auto clicked = static_cast<ListingColumn>(column);
    order.descending = order.column == clicked ? !order.descending : false;
    order.column = clicked;
    model_->setOrder(order);
    QHeaderView* h = horizontalHeader();
    h->setSortIndicatorShown(true);
    // This only draws the arrow: with the view's own sorting off, it does not trigger a second
    // sort.
    h->setSortIndicator(column, order.descending ? Qt::DescendingOrder : Qt::AscendingOrder);
    const QModelIndex current = currentIndex();
    if (current.isValid())
        scrollTo(current);
}

// Home and End go to the first and last row rather than to the ends of the current one, and
// sideways moves stay put, since columns are not focused separately.
QModelIndex ListingView::moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) {
    const int rows = model_->rowCount();
    switch (action) {
    case MoveHome:
        return rows > 0 ? model_->index(0, 0) : QModelIndex();
    case MoveEnd:
        return rows > 0 ? model_->index(rows - 1, 0) : QModelIndex();
    case MoveLeft:
    case MoveRight:
    case MoveNext:
    case MovePrevious:
        return currentIndex();
    default: {
        const QModelIndex to = QTableView::moveCursor(action, modifiers);
        return to.isValid() ? to.siblingAtColumn(0) : to;
    }
    }
}

namespace {

// The name as the user reads it: without the blanks that put it in its group.
std::string_view bareName(std::string_view name, ListIcon image) {
    std::size_t blanks = 0;
    if (image == ListIcon::Drive)
        blanks = 3;
    else if (image == ListIcon::Parent)
        blanks = 2;
    else if (image == ListIcon::Directory)
        blanks = 1;
    blanks = std::min(blanks, name.size());
    return name.substr(blanks);
}

} // namespace

// The first row from `from` on (wrapping round) whose bare name starts with `text`; -1 for none.
int ListingView::findTyped(const QString& text, int from) const {
    const int rows = model_->rowCount();
    // A UTF-16 unit of the text needs at most 4 bytes of the name.
    const std::size_t prefixBytes = static_cast<std::size_t>(text.size()) * 4;
    for (int i = 0; i < rows; ++i) {
        const int r = (from + i) % rows;
        const std::string_view name = bareName(model_->nameAt(r), model_->imageAt(r));
        const std::string_view prefix = name.substr(0, std::min(name.size(), prefixBytes));
        const QString start =
            QString::fromUtf8(prefix.data(), static_cast<qsizetype>(prefix.size()));
        if (start.startsWith(text, Qt::CaseInsensitive))
            return r;
    }
    return -1;
}

void ListingView::keyboardSearch(const QString& search) {
    model_->flush();
    const int rows = model_->rowCount();
    if (rows == 0 || search.isEmpty())
        return;
    const bool fresh =
        !typedAt_.isValid() || typedAt_.elapsed() > QApplication::keyboardInputInterval();
    typedAt_.start();
    typed_ = fresh ? search : typed_ + search;
    const int current = currentIndex().isValid() ? currentIndex().row() : -1;
    // A new search starts below the current row, so the same key again steps on to the next
    // match; a longer text may still match the row it found.
    const bool sameKey = typed_.size() > 1 && typed_.count(typed_.back()) == typed_.size();
    const QString text = sameKey ? QString(typed_.back()) : typed_;
    const int from = fresh || sameKey ? current + 1 : std::max(current, 0);
    const int found = findTyped(text, from % rows);
    if (found >= 0)
        setCurrentIndex(model_->index(found, 0)); // selected alone, scrolled to
}

void ListingView::setDropTargetRow(int row) {
    if (row >= model_->rowCount())
        row = -1;
    if (row == dropTargetRow_)
        return;
    dropTargetRow_ = row;
    viewport()->update();
}

void ListingView::paintEvent(QPaintEvent* event) {
    QTableView::paintEvent(event);
    if (dropTargetRow_ < 0 || dropTargetRow_ >= model_->rowCount())
        return;
    QRect rect = visualRect(model_->index(dropTargetRow_, 0))
                     .united(visualRect(model_->index(dropTargetRow_, 2)));
    if (rect.isEmpty())
        return;
    QPainter painter(viewport());
    painter.setPen(QPen(palette().color(QPalette::Highlight), 2));
    painter.drawRect(rect.adjusted(1, 1, -1, -1));
}

// Ranges come in no fixed order and one row can be in several of them, so the numbers are sorted
// before duplicates are removed: ranges 5-6 and 2-3 give 2, 3, 5, 6.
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

// Adds or removes this one row and leaves the rest of the selection and the focus alone. Rows out
// of range are ignored.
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
    // NoUpdate moves the focus without selecting the row or clearing what is selected.
    selectionModel()->setCurrentIndex(model_->index(row, 0), QItemSelectionModel::NoUpdate);
}

} // namespace tw::ui
