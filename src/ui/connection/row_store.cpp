/*
 * Provides the memory under a listing: an allocate and free pair that picks heap or mapping by
 * size alone, and a row array held in one anonymous mapping. The array grows through reserve,
 * which may move the mapping, so pointers and references to rows do not outlast a call that adds
 * rows.
 */
#include "ui/connection/row_store.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <sys/mman.h>

namespace tw::ui::detail {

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
    // The size alone tells how the block was obtained, so it must equal the one allocated: 65535
    // bytes came from the heap, 65536 from mmap.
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
    // At least doubling keeps remaps rare. With 4096 bytes held, a need of 5000 gives 8192, and
    // one of 10000 is rounded up to 12288.
    std::size_t bytes = std::max(want, bytes_ * 2);
    bytes = (bytes + page - 1) / page * page;
    void* p = data_ ? ::mremap(data_, bytes_, bytes, MREMAP_MAYMOVE)
                    : ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                             -1, 0);
    // The members are still untouched here, so after a failure the old rows remain valid.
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

} // namespace tw::ui::detail
