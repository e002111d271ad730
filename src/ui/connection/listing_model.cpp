#include "ui/connection/listing_model.h"

#include "ui/connection/listing_collation.h"
#include <algorithm>
#include <memory>
#include <numeric>
#include <system_error>
#include <thread>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace tw::ui {
namespace {

using detail::PackedRow;
using detail::RowLess;

// Below this many rows a merge costs less than waiting.
constexpr size_t kImmediateMergeRows = 4096;
// The first batch gathered starts this wait; later ones join it without making it longer.
constexpr int kGatherMs = 30;
// Into a listing this large, rows that interleave are gathered for up to this long.
constexpr size_t kMergeLaterRows = 65536;
constexpr qint64 kMergeAtLatestMs = 1000;
// Rows appended in one pass of the event loop at most (about 6 ms of work at 1,000,000 rows).
constexpr size_t kRowsPerPass = 65536;
// Freeing at least this much gives the pages back to the system at once.
constexpr std::size_t kTrimBytes = std::size_t(4) << 20;
// Storage of at least this much is freed away from the UI thread.
constexpr std::size_t kReleaseAsideBytes = std::size_t(16) << 20;

void trimMemory(std::size_t freedBytes) {
#ifdef __GLIBC__
    if (freedBytes >= kTrimBytes)
        malloc_trim(0);
#else
    (void)freedBytes;
#endif
}

// Freeing the storage of 1,000,000 rows (unmapping its pages, then the trim) took 15-17 ms on
// the UI thread, a whole frame: storage that large is freed on a short-lived thread instead.
struct HeldStorage {
    // The records point into the blocks, but destroying a record does not touch its text, so the
    // two may be freed in any order.
    detail::RowStore rows;
    std::vector<detail::TextBlock> blocks;
    std::vector<ListingBatch> pending;
};

void release(std::unique_ptr<HeldStorage> held, std::size_t bytes) {
    if (bytes >= kReleaseAsideBytes) {
        try {
            // The thread owns the storage outright and refers to nothing in the model, so the
            // model may change or be destroyed while it runs.
            std::thread([held = std::move(held), bytes]() mutable {
                held.reset();
                trimMemory(bytes);
            }).detach();
            return;
        } catch (const std::system_error&) {
            // No thread to be had: the storage went with the failed thread's function.
        }
    }
    held.reset();
    trimMemory(bytes);
}

} // namespace

ListingModel::ListingModel(QObject* parent) : QAbstractTableModel(parent) {
    flushTimer_.setSingleShot(true);
    flushTimer_.setInterval(kGatherMs);
    connect(&flushTimer_, &QTimer::timeout, this, &ListingModel::timedFlush);
}

// Frees the rows by hand because the members would otherwise be destroyed only after this body,
// and so after the trim.
ListingModel::~ListingModel() {
    const std::size_t held = storageBytes();
    rows_.release();
    blocks_.clear();
    pending_.clear();
    trimMemory(held);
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
    const PackedRow& r = rows_[static_cast<size_t>(index.row())];
    auto text = [](std::string_view s) {
        return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
    };
    switch (role) {
    case Qt::DisplayRole:
    case Qt::AccessibleTextRole:
        switch (index.column()) {
        case 0:
            return text(r.name());
        case 1:
            return QString::fromStdString(sizeText(static_cast<ListIcon>(r.image), r.size()));
        case 2:
            return QString::fromStdString(dateText(r.date(), r.style()));
        }
        return {};
    case Qt::DecorationRole:
        return index.column() == 0 ? QVariant(listIcon(static_cast<ListIcon>(r.image)))
                                   : QVariant();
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

// Counts the mapped capacity, not just the rows in use, and leaves out batches that are still
// gathered.
std::size_t ListingModel::storageBytes() const {
    return rows_.capacityBytes() + blockBytes_;
}

ListingRow ListingModel::row(int i) const {
    const PackedRow& r = rows_[static_cast<size_t>(i)];
    return {std::string(r.name()), r.size(), r.date(), r.style(), static_cast<ListIcon>(r.image)};
}

std::vector<ListingRow> ListingModel::rows() const {
    std::vector<ListingRow> out;
    out.reserve(rows_.size());
    for (int i = 0; i < static_cast<int>(rows_.size()); ++i)
        out.push_back(row(i));
    return out;
}

// Drops gathered batches as well, so none of them can turn up in the emptied listing. The sort
// order stays.
void ListingModel::clear() {
    auto held = std::make_unique<HeldStorage>();
    std::size_t bytes = 0;
    for (const ListingBatch& b : pending_)
        bytes += b.blockBytes_ + b.rows_.size() * sizeof(PackedRow);
    held->pending.swap(pending_);
    pendingRows_ = 0;
    flushTimer_.stop();
    // No row was visible, so views have nothing to reset.
    if (rows_.empty() && blocks_.empty()) {
        release(std::move(held), bytes);
        return;
    }
    bytes += storageBytes();
    beginResetModel();
    // Swapping leaves the model empty in constant time, and the old storage is freed only after
    // endResetModel(), when views have already let go of the rows.
    held->rows.swap(rows_);
    held->blocks.swap(blocks_);
    blockBytes_ = 0;
    endResetModel();
    release(std::move(held), bytes);
}

// Must run before a batch's rows go into the store, since it is what keeps their texts alive. A
// batch prepared for another order is only sorted again; its keys do not depend on the order.
// Blocks are given up together, in clear() or the destructor.
void ListingModel::adopt(ListingBatch& batch) {
    if (batch.order_ != order_)
        std::stable_sort(batch.rows_.begin(), batch.rows_.end(), RowLess{order_});
    if (batch.block_) {
        blocks_.push_back(std::move(batch.block_));
        blockBytes_ += batch.blockBytes_;
    }
}

void ListingModel::addRow(ListingRow row) {
    std::vector<ListingRow> one;
    one.push_back(std::move(row));
    ListingBatch batch(one, order_);
    if (!pending_.empty()) { // keeps the arrival order behind the gathered batches
        pendingRows_ += batch.size();
        pending_.push_back(std::move(batch));
        return;
    }
    adopt(batch);
    const PackedRow r = batch.rows_.front();
    // The upper bound places the row behind those equal to it, which is its arrival order.
    auto pos = std::upper_bound(rows_.begin(), rows_.end(), r, RowLess{order_});
    int at = static_cast<int>(pos - rows_.begin());
    beginInsertRows({}, at, at);
    rows_.insertAt(static_cast<std::size_t>(at), r);
    endInsertRows();
}

void ListingModel::addRows(std::vector<ListingRow> rows) {
    if (rows.empty())
        return;
    addBatch(ListingBatch(rows, order_));
}

void ListingModel::addBatch(ListingBatch batch) {
    if (batch.empty())
        return;
    if (!pending_.empty() || rows_.size() >= kImmediateMergeRows) {
        // Appends are gathered too: every insertion costs the view a layout pass.
        if (pending_.empty())
            pendingSince_.start();
        pendingRows_ += batch.size();
        pending_.push_back(std::move(batch));
        // A running timer is left alone, otherwise a steady stream of batches could put off the
        // flush for good. The interval is passed each time because timedFlush() may have set it to
        // 0.
        if (!flushTimer_.isActive())
            flushTimer_.start(kGatherMs);
        return;
    }
    adopt(batch);
    insertSorted(std::move(batch.rows_));
}

void ListingModel::timedFlush() {
    if (pending_.empty())
        return;
    // This check only picks the timing: flush() compares again once each batch is known to be in
    // the current order.
    const RowLess less{order_};
    bool interleaves = false;
    for (const ListingBatch& b : pending_)
        if (!rows_.empty() && !b.rows_.empty() && less(b.rows_.front(), rows_.back()))
            interleaves = true;
    // A merge moves every row held: into a large listing only when enough has been gathered.
    if (interleaves && rows_.size() >= kMergeLaterRows && pendingRows_ * 4 < rows_.size() &&
        pendingSince_.elapsed() < kMergeAtLatestMs) {
        flushTimer_.start(kGatherMs);
        return;
    }
    if (!interleaves && pendingRows_ > kRowsPerPass) {
        // Appends are spread over passes of the event loop: the view's share of an insertion
        // grows with the rows it adds, and 150,000 rows at once came near a frame. The rest
        // goes in at the next pass, after paints and other timers.
        std::size_t take = 0, taken = 0;
        // Batches are taken whole, so a pass can exceed the limit: with batches of 40,000 rows it
        // takes two, 80,000 rows.
        while (take < pending_.size() && taken < kRowsPerPass)
            taken += pending_[take++].size();
        std::vector<ListingBatch> rest(std::make_move_iterator(pending_.begin() + take),
                                       std::make_move_iterator(pending_.end()));
        const std::size_t restRows = pendingRows_ - taken;
        pending_.resize(take);
        // flush() empties the queue, zeroes its count and stops the timer, so the rest is set
        // aside before the call, and put back and scheduled after it.
        flush();
        pending_ = std::move(rest);
        pendingRows_ = restRows;
        flushTimer_.start(0);
        return;
    }
    flush();
}

void ListingModel::flush() {
    flushTimer_.stop();
    if (pending_.empty())
        return;
    std::vector<ListingBatch> batches;
    // Emptied before any signal goes out, so a slot that reacts to the insertion finds nothing
    // pending.
    batches.swap(pending_);
    pendingRows_ = 0;
    if (batches.size() == 1) {
        adopt(batches.front());
        insertSorted(std::move(batches.front().rows_));
        return;
    }
    const RowLess less{order_};
    std::size_t total = 0;
    bool sorted = true; // every batch goes after the one before it
    for (std::size_t i = 0; i < batches.size(); ++i) {
        adopt(batches[i]);
        total += batches[i].size();
        // Both batches have been through adopt() by now, so their first and last rows are
        // comparable. front() and back() are valid because empty batches are not queued.
        if (i > 0 && less(batches[i].rows_.front(), batches[i - 1].rows_.back()))
            sorted = false;
    }
    if (sorted && (rows_.empty() || !less(batches.front().rows_.front(), rows_.back()))) {
        // After every row held, as a server sending in the listing's order gives them: each
        // batch goes straight into the store, without a gathering copy (3-4 ms a flush at
        // 150,000 rows).
        const int n = static_cast<int>(rows_.size());
        beginInsertRows({}, n, n + static_cast<int>(total) - 1);
        for (ListingBatch& b : batches) {
            rows_.append(b.rows_.data(), b.rows_.data() + b.rows_.size());
            detail::RowVector().swap(b.rows_);
        }
        endInsertRows();
        return;
    }
    detail::RowVector run;
    run.reserve(total);
    for (ListingBatch& b : batches) {
        run.insert(run.end(), b.rows_.begin(), b.rows_.end());
        detail::RowVector().swap(b.rows_);
    }
    // Batches [d, f] then [a, c] need this sort; [a, c] then [d, f] are already one run when
    // joined. Stable sorting keeps equal rows in the order their batches came.
    if (!sorted)
        std::stable_sort(run.begin(), run.end(), less);
    insertSorted(std::move(run));
}

// Takes rows already sorted in the current order. They are first announced as one insertion at the
// end and then, if needed, moved into place as a layout change, so views see two steps rather than
// one insertion per gap.
void ListingModel::insertSorted(detail::RowVector run) {
    if (run.empty())
        return;
    const RowLess less{order_};
    const int n = static_cast<int>(rows_.size());
    const int added = static_cast<int>(run.size());
    beginInsertRows({}, n, n + added - 1);
    rows_.append(run.data(), run.data() + run.size());
    detail::RowVector().swap(run);
    endInsertRows();
    if (n == 0 || !less(rows_[static_cast<size_t>(n)], rows_[static_cast<size_t>(n) - 1]))
        return; // everything went after the last row, as appended
    // Interleaved: one linear merge of the two sorted runs; selection and focus follow their
    // rows.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    auto mid = rows_.begin() + n;
    auto newRowsBefore = [&](const PackedRow& old) { // new rows that the merge puts first
        return static_cast<int>(std::lower_bound(mid, rows_.end(), old, less) - mid);
    };
    // The two searches must agree with std::merge, which takes the old row first on a tie: an old
    // row counts only new rows strictly before it, a new row also counts old rows equal to it.
    auto oldRowsBefore = [&](const PackedRow& added) {
        return static_cast<int>(std::upper_bound(rows_.begin(), mid, added, less) -
                                rows_.begin());
    };
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex& i : from) {
        const int r = i.row();
        const PackedRow& row = rows_[static_cast<size_t>(r)];
        // With [b, d] held and [a, c] appended, n is 2: b moves from 0 to 0 + 1, d from 1 to 1 +
        // 2, a from 2 to 0 + 0 and c from 3 to 1 + 1, giving a, b, c, d.
        const int moved = r < n ? r + newRowsBefore(row) : (r - n) + oldRowsBefore(row);
        to.push_back(index(moved, i.column()));
    }
    detail::RowStore merged;
    merged.resizeForOverwrite(rows_.size());
    std::merge(rows_.begin(), mid, mid, rows_.end(), merged.begin(), less);
    rows_.swap(merged);
    // After the swap this holds the old rows, which are freed before the views start their new
    // layout.
    merged.release();
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void ListingModel::setOrder(ListingOrder order) {
    // Gathered rows are put in under the old order first, so the sort below covers them too.
    flush();
    if (order == order_)
        return;
    order_ = order;
    if (rows_.size() < 2)
        return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Sorts row numbers instead of records, which also yields the mapping the persistent indexes
    // need. For rows [c, a, b], byOrder becomes [1, 2, 0] and newPosition [2, 0, 1]: c goes from 0
    // to 2.
    detail::StorageVector<uint32_t> byOrder(rows_.size());
    std::iota(byOrder.begin(), byOrder.end(), 0u);
    const RowLess less{order_};
    std::stable_sort(byOrder.begin(), byOrder.end(),
                     [&](uint32_t a, uint32_t b) { return less(rows_[a], rows_[b]); });
    detail::RowStore sorted;
    sorted.resizeForOverwrite(rows_.size());
    detail::StorageVector<uint32_t> newPosition(rows_.size());
    for (std::size_t k = 0; k < byOrder.size(); ++k) {
        sorted[k] = rows_[byOrder[k]];
        newPosition[byOrder[k]] = static_cast<uint32_t>(k);
    }
    rows_.swap(sorted);
    const QModelIndexList from = persistentIndexList();
    QModelIndexList to;
    to.reserve(from.size());
    for (const QModelIndex& i : from)
        to.push_back(index(static_cast<int>(newPosition[static_cast<size_t>(i.row())]),
                           i.column()));
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

} // namespace tw::ui
