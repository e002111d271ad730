#pragma once
// Rows of the remote and the upload listing: name, size, date and an image; the size and date
// texts are formed when shown (listing_text.h). The
// leading blanks of the name group the rows (drive, parent, directory, file) and the groups
// always come in that order. Within a group the rows follow the user's locale with numbers in
// names compared as numbers ("file2" before "file10"), or the column the user clicked (size as
// a number, date by time), ascending or descending.
//
// Built for listings of a million rows: the rows arrive in batches that were prepared (texts
// in one block, collation keys computed, sorted) wherever they were made, a worker thread for
// the remote listing; the model only merges a batch into what it holds, and appends when the
// batch comes after its last row, as it does for a server that sends names in order.
#include "ui/connection/list_icons.h"
#include "ui/connection/listing_text.h"
#include <QAbstractTableModel>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tw::ui {

struct ListingRow {
    std::string name;  // with its group blanks
    uint64_t size = 0; // bytes of a file row
    ListingDate date;
    DateStyle dateStyle = DateStyle::None;
    ListIcon image = ListIcon::File;
    bool isFile() const { return image == ListIcon::File; }
    bool isFolder() const { return image == ListIcon::Directory; }
    bool isParent() const { return image == ListIcon::Parent; }
    bool operator==(const ListingRow&) const = default;
};

inline const char* const kParentRowName = "  .. (CD UP)";

enum class ListingColumn : int { Name = 0, Size = 1, Date = 2 };

struct ListingOrder {
    ListingColumn column = ListingColumn::Name;
    bool descending = false;
    bool operator==(const ListingOrder&) const = default;
};

namespace detail {
// One row as the model keeps it: its key, name, size and date live in a block shared by its
// batch. The size takes the bytes it needs (none for 0 and for folders), the date 8 bytes when
// its fields are small (as every listing gives them), all its 20 otherwise.
struct PackedRow {
    const char* text; // collation key, then name, size and date
    uint32_t keyLength;
    uint32_t nameLength;
    uint8_t dateStyle;
    uint8_t dateLength;
    uint8_t image;
    uint8_t group; // 0 drive, 1 parent, 2 directory, 3 file
    uint8_t sizeLength; // little-endian bytes of the size
    std::string_view key() const { return {text, keyLength}; }
    std::string_view name() const { return {text + keyLength, nameLength}; }
    uint64_t size() const;
    ListingDate date() const;
    DateStyle style() const { return static_cast<DateStyle>(dateStyle); }
};
} // namespace detail

namespace detail {
// Storage of 64 KiB and more is mapped from the system on its own, the rest comes from the
// heap: freeing a big listing gives its pages back at once, whichever thread's heap they would
// otherwise have come from, and leaves the C library's heap thresholds as they were (a worker's
// heap keeps its free top, tens of MiB after a big listing, once they have grown).
void* allocateStorage(std::size_t bytes);
void freeStorage(void* p, std::size_t bytes) noexcept;

template <typename T> struct StorageAllocator {
    using value_type = T;
    StorageAllocator() = default;
    template <typename U> StorageAllocator(const StorageAllocator<U>&) {}
    T* allocate(std::size_t n) { return static_cast<T*>(allocateStorage(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { freeStorage(p, n * sizeof(T)); }
    template <typename U> bool operator==(const StorageAllocator<U>&) const { return true; }
};
template <typename T> using StorageVector = std::vector<T, StorageAllocator<T>>;
using RowVector = StorageVector<PackedRow>;

// The model's rows: mapped memory that grows by remapping its pages (mremap), so a listing
// growing past a million rows never copies them on the UI thread (a copy at 650,000 rows took
// 13 ms).
class RowStore {
public:
    RowStore() = default;
    ~RowStore() { release(); }
    RowStore(const RowStore&) = delete;
    RowStore& operator=(const RowStore&) = delete;
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    std::size_t capacityBytes() const { return bytes_; }
    PackedRow* begin() { return data_; }
    PackedRow* end() { return data_ + size_; }
    const PackedRow* begin() const { return data_; }
    const PackedRow* end() const { return data_ + size_; }
    PackedRow& operator[](std::size_t i) { return data_[i]; }
    const PackedRow& operator[](std::size_t i) const { return data_[i]; }
    const PackedRow& back() const { return data_[size_ - 1]; }
    void append(const PackedRow* first, const PackedRow* last);
    void insertAt(std::size_t at, const PackedRow& row);
    void resizeForOverwrite(std::size_t n); // rows [old size, n) are to be written
    void swap(RowStore& other) noexcept;
    void release() noexcept;

private:
    void reserve(std::size_t n);
    PackedRow* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t bytes_ = 0;
};

struct BlockFree {
    std::size_t bytes = 0;
    void operator()(char* p) const { freeStorage(p, bytes); }
};
using TextBlock = std::unique_ptr<char[], BlockFree>;
} // namespace detail

// Rows made ready for a ListingModel: one block of text, sorted in `order`. Safe to build on
// any thread.
class ListingBatch {
public:
    ListingBatch() = default;
    explicit ListingBatch(const std::vector<ListingRow>& rows, ListingOrder order = {});
    // Any rows with a name, size, date and an icon (a remote listing's rows).
    template <typename Rows, typename Fields>
    static ListingBatch build(const Rows& rows, ListingOrder order, Fields fields);
    std::size_t size() const { return rows_.size(); }
    bool empty() const { return rows_.empty(); }

    struct Values {
        std::string_view name; // shown after `blanks` blanks
        uint8_t blanks;
        uint64_t size;
        ListingDate date;
        DateStyle dateStyle;
        ListIcon image;
    };

private:
    friend class ListingModel;
    void fill(std::size_t count, ListingOrder order, const std::function<Values(std::size_t)>& at);

    detail::TextBlock block_;
    std::size_t blockBytes_ = 0;
    detail::RowVector rows_;
    ListingOrder order_;
};

class ListingModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit ListingModel(QObject* parent = nullptr);
    ~ListingModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    // Removes every row and gives their storage back.
    void clear();
    void addRow(ListingRow row);
    // Inserts a batch, keeping the arrival order among equal names. Into a large listing,
    // batches are gathered for up to 30 ms and inserted in one step.
    void addRows(std::vector<ListingRow> rows);
    void addBatch(ListingBatch batch);
    // Inserts gathered batches now.
    void flush();
    bool hasPending() const { return !pending_.empty(); }

    ListingOrder order() const { return order_; }
    // Re-sorts the rows; selection and focus stay on their rows.
    void setOrder(ListingOrder order);

    ListingRow row(int i) const;
    std::string_view nameAt(int i) const { return rows_[static_cast<size_t>(i)].name(); }
    uint64_t sizeAt(int i) const { return rows_[static_cast<size_t>(i)].size(); }
    ListIcon imageAt(int i) const {
        return static_cast<ListIcon>(rows_[static_cast<size_t>(i)].image);
    }
    std::vector<ListingRow> rows() const;
    // Bytes held for the rows (their records and text blocks).
    std::size_t storageBytes() const;

private:
    // The gathering timer's flush: rows that must be merged into a large listing wait for
    // more, so that a server sending in another order costs a few merges, not one per batch.
    void timedFlush();
    void insertSorted(detail::RowVector sorted);
    void adopt(ListingBatch& batch);

    detail::RowStore rows_;
    std::vector<detail::TextBlock> blocks_;
    std::size_t blockBytes_ = 0;
    std::vector<ListingBatch> pending_;
    std::size_t pendingRows_ = 0;
    ListingOrder order_;
    QTimer flushTimer_;
    QElapsedTimer pendingSince_;
};

template <typename Rows, typename Fields>
ListingBatch ListingBatch::build(const Rows& rows, ListingOrder order, Fields fields) {
    ListingBatch b;
    b.fill(rows.size(), order, [&](std::size_t i) { return fields(rows[i]); });
    return b;
}

} // namespace tw::ui
