#pragma once
// The order of a listing's rows. Names follow the user's locale collation with numbers in
// names compared as numbers: QCollator's order with numeric mode, from the same library (ICU),
// whose sort keys compare as bytes, so a row's key is made once, where its batch is prepared,
// and every comparison after that is a byte compare. The groups (drive, parent, directory,
// file) always come in that order; a clicked column (size as a number, date by time) goes
// before the name, ascending or descending.
//
// Everything a sort or a merge calls per comparison or per row is inline here, so that each
// sorting file (listing_batch.cpp, listing_model.cpp) compiles it into its loops.
#include "ui/connection/listing_row.h"
#include <cstdint>
#include <string>
#include <string_view>
#include <unicode/ucol.h>
#include <unicode/ustring.h>
#include <vector>

namespace tw::ui::detail {

// One collator per thread: batches are prepared on helper threads.
class ThreadCollator {
public:
    ThreadCollator();
    ~ThreadCollator();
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

    // This thread's collator, made at its first use.
    static ThreadCollator& local();

private:
    UCollator* collator_ = nullptr;
    std::vector<UChar> utf16_;
};

inline int compareRows(const PackedRow& a, const PackedRow& b, ListingColumn column) {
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

} // namespace tw::ui::detail
