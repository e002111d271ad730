#include "ui/connection/listing_model.h"

#include <QLocale>
#include <algorithm>
#include <cstring>
#include <new>
#include <numeric>
#include <system_error>
#include <thread>
#include <unicode/ucol.h>
#include <unicode/ustring.h>
#include <sys/mman.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace tw::ui {
namespace {

using detail::PackedRow;
static_assert(sizeof(PackedRow) <= 24, "a row's record is kept to 24 bytes");

// Below this many rows a merge costs less than waiting.
constexpr size_t kImmediateMergeRows = 4096;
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

uint8_t groupOf(ListIcon image) {
    switch (image) {
    case ListIcon::Drive:
        return 0;
    case ListIcon::Parent:
        return 1;
    case ListIcon::Directory:
        return 2;
    default:
        return 3;
    }
}

// The blanks that put a row in its group are not part of the name the user reads.
// `given`: blanks that precede `name` but are not part of it.
std::string_view withoutGroupBlanks(std::string_view name, uint8_t group, std::size_t given) {
    std::size_t blanks = group < 3 ? std::size_t(3 - group) : 0;
    blanks = blanks > given ? blanks - given : 0;
    while (blanks > 0 && !name.empty() && name.front() == ' ') {
        name.remove_prefix(1);
        --blanks;
    }
    return name;
}

// The user's locale collation, numbers in names compared as numbers: QCollator's order with
// numeric mode, from the same library (ICU), whose sort keys compare as bytes. One collator per
// thread: batches are prepared on worker threads.
class ThreadCollator {
public:
    ThreadCollator() {
        static const std::string locale =
            QLocale().bcp47Name().replace(QLatin1Char('-'), QLatin1Char('_')).toStdString();
        UErrorCode status = U_ZERO_ERROR;
        collator_ = ucol_open(locale.c_str(), &status);
        if (U_FAILURE(status)) {
            if (collator_)
                ucol_close(collator_);
            status = U_ZERO_ERROR;
            collator_ = ucol_open("", &status);
        }
        if (U_FAILURE(status)) {
            if (collator_)
                ucol_close(collator_);
            collator_ = nullptr;
            return;
        }
        ucol_setAttribute(collator_, UCOL_NUMERIC_COLLATION, UCOL_ON, &status);
    }
    ~ThreadCollator() {
        if (collator_)
            ucol_close(collator_);
    }
    ThreadCollator(const ThreadCollator&) = delete;
    ThreadCollator& operator=(const ThreadCollator&) = delete;

    // Appends the sort key of a UTF-8 name (bytes that are not UTF-8 read as U+FFFD).
    void appendKey(std::string_view name, std::string& out) {
        if (!collator_ || name.size() > (std::size_t(1) << 24)) {
            out.append(name);
            return;
        }
        utf16_.resize(name.size() + 1);
        int32_t length = 0;
        UErrorCode status = U_ZERO_ERROR;
        u_strFromUTF8WithSub(utf16_.data(), static_cast<int32_t>(utf16_.size()), &length,
                             name.data(), static_cast<int32_t>(name.size()), 0xFFFD, nullptr,
                             &status);
        if (U_FAILURE(status)) {
            out.append(name);
            return;
        }
        const std::size_t at = out.size();
        std::size_t room = name.size() * 4 + 16;
        for (;;) {
            out.resize(at + room);
            int32_t need = ucol_getSortKey(collator_, utf16_.data(), length,
                                           reinterpret_cast<uint8_t*>(&out[at]),
                                           static_cast<int32_t>(room));
            if (need <= 0) {
                out.resize(at);
                out.append(name);
                return;
            }
            if (static_cast<std::size_t>(need) <= room) {
                out.resize(at + static_cast<std::size_t>(need) - 1); // without the final 0
                return;
            }
            room = static_cast<std::size_t>(need);
        }
    }

    static ThreadCollator& local() {
        thread_local ThreadCollator collator;
        return collator;
    }

private:
    UCollator* collator_ = nullptr;
    std::vector<UChar> utf16_;
};

// A date in the 8 bytes of the short form: the year and one byte for each other field.
bool packsShort(const ListingDate& d) {
    auto byte = [](int v) { return v >= 0 && v <= 255; };
    return byte(d.month) && byte(d.day) && byte(d.hour) && byte(d.minute);
}

int compareRows(const PackedRow& a, const PackedRow& b, ListingColumn column) {
    if (column == ListingColumn::Size) {
        uint64_t x = a.size(), y = b.size(); // 0 for folders, as their "<Dir>" sorts
        if (x != y)
            return x < y ? -1 : 1;
    } else if (column == ListingColumn::Date) {
        int64_t x = dateOrder(a.date(), a.style()), y = dateOrder(b.date(), b.style());
        if (x != y)
            return x < y ? -1 : 1;
    }
    if (int r = a.key().compare(b.key()))
        return r;
    return a.name().compare(b.name()); // bytes: the same key for different texts stays ordered
}

struct RowLess {
    ListingOrder order;
    bool operator()(const PackedRow& a, const PackedRow& b) const {
        if (a.group != b.group)
            return a.group < b.group; // groups keep their order either way
        int r = compareRows(a, b, order.column);
        return order.descending ? r > 0 : r < 0;
    }
};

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
    detail::RowStore rows;
    std::vector<detail::TextBlock> blocks;
    std::vector<ListingBatch> pending;
};

void release(std::unique_ptr<HeldStorage> held, std::size_t bytes) {
    if (bytes >= kReleaseAsideBytes) {
        try {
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

// ---- text blocks

namespace detail {

namespace {
constexpr std::size_t kMappedBytes = 64 * 1024;
}

void* allocateStorage(std::size_t bytes) {
    if (bytes < kMappedBytes)
        return ::operator new(bytes);
    void* p = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    return p;
}

void freeStorage(void* p, std::size_t bytes) noexcept {
    if (!p)
        return;
    if (bytes < kMappedBytes)
        ::operator delete(p);
    else
        ::munmap(p, bytes);
}

void RowStore::reserve(std::size_t n) {
    const std::size_t page = 4096;
    const std::size_t want = n * sizeof(PackedRow);
    if (want <= bytes_)
        return;
    std::size_t bytes = std::max(want, bytes_ * 2);
    bytes = (bytes + page - 1) / page * page;
    void* p = data_ ? ::mremap(data_, bytes_, bytes, MREMAP_MAYMOVE)
                    : ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                             -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    data_ = static_cast<PackedRow*>(p);
    bytes_ = bytes;
}

void RowStore::append(const PackedRow* first, const PackedRow* last) {
    const std::size_t n = static_cast<std::size_t>(last - first);
    if (n == 0)
        return;
    reserve(size_ + n);
    std::memcpy(data_ + size_, first, n * sizeof(PackedRow));
    size_ += n;
}

void RowStore::insertAt(std::size_t at, const PackedRow& row) {
    reserve(size_ + 1);
    std::memmove(data_ + at + 1, data_ + at, (size_ - at) * sizeof(PackedRow));
    data_[at] = row;
    ++size_;
}

void RowStore::resizeForOverwrite(std::size_t n) {
    reserve(n);
    size_ = n;
}

void RowStore::swap(RowStore& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(bytes_, other.bytes_);
}

void RowStore::release() noexcept {
    if (data_)
        ::munmap(data_, bytes_);
    data_ = nullptr;
    size_ = bytes_ = 0;
}

} // namespace detail

// ---- the packed fields

namespace {

// A folder's size is never kept: it shows "<Dir>" and sorts as 0.
std::size_t sizeBytes(const ListingBatch::Values& v) {
    std::size_t n = 0;
    if (v.image == ListIcon::File)
        for (uint64_t s = v.size; s != 0; s >>= 8)
            ++n;
    return n;
}

std::size_t datedBytes(const ListingBatch::Values& v) {
    if (v.dateStyle == DateStyle::None)
        return 0;
    return packsShort(v.date) ? 8 : 5 * sizeof(int);
}

char* packDate(const ListingDate& d, std::size_t bytes, char* out) {
    if (bytes == 8) {
        const int32_t year = d.year;
        std::memcpy(out, &year, 4);
        out[4] = static_cast<char>(d.month);
        out[5] = static_cast<char>(d.day);
        out[6] = static_cast<char>(d.hour);
        out[7] = static_cast<char>(d.minute);
    } else if (bytes != 0) {
        const int fields[5] = {d.year, d.month, d.day, d.hour, d.minute};
        std::memcpy(out, fields, sizeof fields);
    }
    return out + bytes;
}

} // namespace

uint64_t detail::PackedRow::size() const {
    const auto* p = reinterpret_cast<const unsigned char*>(text + keyLength + nameLength);
    uint64_t v = 0;
    for (std::size_t i = sizeLength; i > 0; --i)
        v = v << 8 | p[i - 1];
    return v;
}

ListingDate detail::PackedRow::date() const {
    const char* p = text + keyLength + nameLength + sizeLength;
    ListingDate d;
    if (dateLength == 8) {
        int32_t year;
        std::memcpy(&year, p, 4);
        d.year = year;
        d.month = static_cast<uint8_t>(p[4]);
        d.day = static_cast<uint8_t>(p[5]);
        d.hour = static_cast<uint8_t>(p[6]);
        d.minute = static_cast<uint8_t>(p[7]);
    } else if (dateLength != 0) {
        int fields[5];
        std::memcpy(fields, p, sizeof fields);
        d = {fields[0], fields[1], fields[2], fields[3], fields[4]};
    }
    return d;
}

// ---- ListingBatch

ListingBatch::ListingBatch(const std::vector<ListingRow>& rows, ListingOrder order) {
    fill(rows.size(), order, [&](std::size_t i) {
        const ListingRow& r = rows[i];
        return Values{r.name, 0, r.size, r.date, r.dateStyle, r.image};
    });
}

void ListingBatch::fill(std::size_t count, ListingOrder order,
                        const std::function<Values(std::size_t)>& at) {
    order_ = order;
    rows_.clear();
    if (count == 0)
        return;
    ThreadCollator& collator = ThreadCollator::local();
    thread_local std::string keys;
    keys.clear();
    detail::StorageVector<uint32_t> keyEnds(count);
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < count; ++i) {
        Values t = at(i);
        collator.appendKey(withoutGroupBlanks(t.name, groupOf(t.image), t.blanks), keys);
        keyEnds[i] = static_cast<uint32_t>(keys.size());
        bytes += t.blanks + t.name.size() + sizeBytes(t) + datedBytes(t);
    }
    bytes += keys.size();
    block_ = detail::TextBlock(static_cast<char*>(detail::allocateStorage(bytes)),
                               detail::BlockFree{bytes});
    blockBytes_ = bytes;
    rows_.resize(count);
    char* out = block_.get();
    std::size_t keyStart = 0;
    for (std::size_t i = 0; i < count; ++i) {
        Values t = at(i);
        PackedRow& r = rows_[i];
        r.text = out;
        r.keyLength = static_cast<uint32_t>(keyEnds[i] - keyStart);
        std::memcpy(out, keys.data() + keyStart, r.keyLength);
        out += r.keyLength;
        keyStart = keyEnds[i];
        r.nameLength = static_cast<uint32_t>(t.blanks + t.name.size());
        std::memset(out, ' ', t.blanks);
        out += t.blanks;
        std::memcpy(out, t.name.data(), t.name.size());
        out += t.name.size();
        r.image = static_cast<uint8_t>(t.image);
        r.sizeLength = static_cast<uint8_t>(sizeBytes(t));
        for (std::size_t b = 0; b < r.sizeLength; ++b)
            *out++ = static_cast<char>(t.size >> (8 * b));
        r.dateStyle = static_cast<uint8_t>(t.dateStyle);
        r.dateLength = static_cast<uint8_t>(datedBytes(t));
        out = packDate(t.date, r.dateLength, out);
        r.group = groupOf(t.image);
    }
    if (keys.capacity() > (std::size_t(1) << 20))
        std::string().swap(keys); // a huge name once must not stay with the thread
    std::stable_sort(rows_.begin(), rows_.end(), RowLess{order});
}

// ---- ListingModel

ListingModel::ListingModel(QObject* parent) : QAbstractTableModel(parent) {
    flushTimer_.setSingleShot(true);
    flushTimer_.setInterval(kGatherMs);
    connect(&flushTimer_, &QTimer::timeout, this, &ListingModel::timedFlush);
}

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

void ListingModel::clear() {
    auto held = std::make_unique<HeldStorage>();
    std::size_t bytes = 0;
    for (const ListingBatch& b : pending_)
        bytes += b.blockBytes_ + b.rows_.size() * sizeof(PackedRow);
    held->pending.swap(pending_);
    pendingRows_ = 0;
    flushTimer_.stop();
    if (rows_.empty() && blocks_.empty()) {
        release(std::move(held), bytes);
        return;
    }
    bytes += storageBytes();
    beginResetModel();
    held->rows.swap(rows_);
    held->blocks.swap(blocks_);
    blockBytes_ = 0;
    endResetModel();
    release(std::move(held), bytes);
}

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
        while (take < pending_.size() && taken < kRowsPerPass)
            taken += pending_[take++].size();
        std::vector<ListingBatch> rest(std::make_move_iterator(pending_.begin() + take),
                                       std::make_move_iterator(pending_.end()));
        const std::size_t restRows = pendingRows_ - taken;
        pending_.resize(take);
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
    if (!sorted)
        std::stable_sort(run.begin(), run.end(), less);
    insertSorted(std::move(run));
}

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
        const int moved = r < n ? r + newRowsBefore(row) : (r - n) + oldRowsBefore(row);
        to.push_back(index(moved, i.column()));
    }
    detail::RowStore merged;
    merged.resizeForOverwrite(rows_.size());
    std::merge(rows_.begin(), mid, mid, rows_.end(), merged.begin(), less);
    rows_.swap(merged);
    merged.release();
    changePersistentIndexList(from, to);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void ListingModel::setOrder(ListingOrder order) {
    flush();
    if (order == order_)
        return;
    order_ = order;
    if (rows_.size() < 2)
        return;
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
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
