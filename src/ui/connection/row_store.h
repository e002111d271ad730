#pragma once
// Storage for a listing's rows and texts. Storage of 64 KiB and more is mapped from the system
// on its own, the rest comes from the heap: freeing a big listing gives its pages back at once,
// whichever thread's heap they would otherwise have come from, and leaves the C library's heap
// thresholds as they were (a worker's heap keeps its free top, tens of MiB after a big listing,
// once they have grown).
#include "ui/connection/listing_row.h"
#include <cstddef>
#include <memory>
#include <vector>

namespace tw::ui::detail {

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
// 13 ms). Reading is inline; growing is a call per batch, not per row.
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

// A batch's text block, freed as it was allocated.
struct BlockFree {
    std::size_t bytes = 0;
    void operator()(char* p) const { freeStorage(p, bytes); }
};
using TextBlock = std::unique_ptr<char[], BlockFree>;

} // namespace tw::ui::detail
