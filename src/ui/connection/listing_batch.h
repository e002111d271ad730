#pragma once
// Rows made ready for a ListingModel wherever they were made (a worker thread's helpers for the
// remote listing): their texts packed into one block, collation keys computed, sorted, so that
// the UI thread only merges them into what it holds.
#include "ui/connection/listing_row.h"
#include "ui/connection/row_store.h"
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <vector>

namespace tw::ui {

// One block of text, sorted in `order`. Safe to build on any thread.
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

template <typename Rows, typename Fields>
ListingBatch ListingBatch::build(const Rows& rows, ListingOrder order, Fields fields) {
    ListingBatch b;
    b.fill(rows.size(), order, [&](std::size_t i) { return fields(rows[i]); });
    return b;
}

} // namespace tw::ui
