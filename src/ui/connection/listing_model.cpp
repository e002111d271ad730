#include "ui/connection/listing_model.h"

#include <algorithm>
#include <iterator>

namespace tw::ui {
namespace {

// std::string compares through char_traits<char>, i.e. as unsigned bytes: the exact
// case-sensitive byte order the listings are kept in.
bool nameLess(const ListingRow& a, const ListingRow& b) {
    return a.name < b.name;
}

// Below this many rows a merge costs less than waiting.
constexpr size_t kImmediateMergeRows = 4096;
constexpr int kGatherMs = 30;

} // namespace

ListingModel::ListingModel(QObject* parent) : QAbstractTableModel(parent) {
    flushTimer_.setSingleShot(true);
    flushTimer_.setInterval(kGatherMs);
    connect(&flushTimer_, &QTimer::timeout, this, &ListingModel::flush);
}

int ListingModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ListingModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 3;
}

QVariant ListingModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size()))
        return {};
    const ListingRow& r = rows_[static_cast<size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        switch (index.column()) {
        case 0:
            return QString::fromUtf8(r.name.data(), static_cast<qsizetype>(r.name.size()));
        case 1:
            return QString::fromUtf8(r.size.data(), static_cast<qsizetype>(r.size.size()));
        case 2:
            return QString::fromUtf8(r.date.data(), static_cast<qsizetype>(r.date.size()));
        }
        return {};
    case Qt::DecorationRole:
        return index.column() == 0 ? QVariant(listIcon(r.image)) : QVariant();
    case Qt::TextAlignmentRole:
        return QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    default:
        return {};
    }
}

QVariant ListingModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
    case 0:
        return QStringLiteral("Name");
    case 1:
        return QStringLiteral("Size");
    case 2:
        return QStringLiteral("Date");
    }
    return {};
}

void ListingModel::clear() {
    pending_.clear();
    flushTimer_.stop();
    if (rows_.empty())
        return;
    beginResetModel();
    rows_.clear();
    rows_.shrink_to_fit();
    endResetModel();
}

void ListingModel::addRow(ListingRow row) {
    if (!pending_.empty()) { // keeps the arrival order behind the gathered batches
        pending_.push_back(std::move(row));
        return;
    }
    auto pos = std::upper_bound(rows_.begin(), rows_.end(), row, nameLess);
    int at = static_cast<int>(pos - rows_.begin());
    beginInsertRows({}, at, at);
    rows_.insert(pos, std::move(row));
    endInsertRows();
}

void ListingModel::addRows(std::vector<ListingRow> rows) {
    if (rows.empty())
        return;
    if (!pending_.empty() || rows_.size() >= kImmediateMergeRows) {
        // Plain appends (a server that sends in name order) are gathered too: the view lays out
        // every row it holds after each insertion, so hundreds of small appends into a large
        // listing cost as much as the merges.
        pending_.insert(pending_.end(), std::make_move_iterator(rows.begin()),
                        std::make_move_iterator(rows.end()));
        if (!flushTimer_.isActive())
            flushTimer_.start();
        return;
    }
    std::stable_sort(rows.begin(), rows.end(), nameLess);
    insertSorted(std::move(rows));
}

void ListingModel::flush() {
    flushTimer_.stop();
    if (pending_.empty())
        return;
    std::vector<ListingRow> rows;
    rows.swap(pending_);
    std::stable_sort(rows.begin(), rows.end(), nameLess);
    insertSorted(std::move(rows));
}

void ListingModel::insertSorted(std::vector<ListingRow> rows) {
    if (rows.size() == 1) {
        addRow(std::move(rows.front()));
        return;
    }
    if (rows_.empty() || !nameLess(rows.front(), rows_.back())) {
        // Everything goes after the last row: one plain insertion keeps selection and focus.
        int first = static_cast<int>(rows_.size());
        beginInsertRows({}, first, first + static_cast<int>(rows.size()) - 1);
        rows_.insert(rows_.end(), std::make_move_iterator(rows.begin()),
                     std::make_move_iterator(rows.end()));
        endInsertRows();
        return;
    }
    // Interleaved: one linear merge and a reset instead of thousands of scattered inserts.
    std::vector<ListingRow> merged;
    merged.reserve(rows_.size() + rows.size());
    std::merge(std::make_move_iterator(rows_.begin()), std::make_move_iterator(rows_.end()),
               std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()),
               std::back_inserter(merged), nameLess);
    beginResetModel();
    rows_.swap(merged);
    endResetModel();
}

} // namespace tw::ui
