/*
 * Packs listing rows into one memory block and sorts them, so that a finished batch can be merged
 * by ListingModel. Filling passes over the rows twice: the first pass computes collation keys and
 * adds up the bytes needed, the second copies key, name, size and date of each row into the block.
 * The small records that point into the block are sorted last. The key buffer belongs to the
 * calling thread, so batches built on different threads do not share it. The row source is called
 * twice per index and must give the same values both times.
 */
#include "ui/connection/listing_batch.h"

#include "ui/connection/listing_collation.h"
#include <algorithm>
#include <cstring>
#include <string>

namespace tw::ui {
namespace {

using detail::PackedRow;
using detail::RowLess;
using detail::ThreadCollator;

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
    // A drive has up to three blanks, a parent row two, a folder one and a file none. Blanks
    // counted in given are not in name, so a folder with given 1 loses nothing more.
    std::size_t blanks = group < 3 ? std::size_t(3 - group) : 0;
    blanks = blanks > given ? blanks - given : 0;
    while (blanks > 0 && !name.empty() && name.front() == ' ') {
        name.remove_prefix(1);
        --blanks;
    }
    return name;
}

// A date in the 8 bytes of the short form: the year and one byte for each other field.
bool packsShort(const ListingDate& d) {
    auto byte = [](int v) { return v >= 0 && v <= 255; };
    return byte(d.month) && byte(d.day) && byte(d.hour) && byte(d.minute);
}

// A folder's size is never kept: it shows "<Dir>" and sorts as 0.
std::size_t sizeBytes(const ListingBatch::Values& v) {
    std::size_t n = 0;
    // Counts the bytes up to the highest non-zero one: 300 is 0x12C and takes two, while a size of
    // 0 takes none.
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
        // Offsets are kept rather than pointers, as the buffer may move while keys are appended.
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
        // Each row lies in the order key, name, size, date. Only the start and the lengths are
        // stored, so a reader must add them up in this order.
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
        // Lowest byte first: 300 is written as 0x2C, 0x01.
        for (std::size_t b = 0; b < r.sizeLength; ++b)
            *out++ = static_cast<char>(t.size >> (8 * b));
        r.dateStyle = static_cast<uint8_t>(t.dateStyle);
        r.dateLength = static_cast<uint8_t>(datedBytes(t));
        out = packDate(t.date, r.dateLength, out);
        r.group = groupOf(t.image);
    }
    if (keys.capacity() > (std::size_t(1) << 20))
        std::string().swap(keys); // a huge name once must not stay with the thread
    // Stable, so rows that compare equal keep the order in which they were given.
    std::stable_sort(rows_.begin(), rows_.end(), RowLess{order});
}

} // namespace tw::ui
