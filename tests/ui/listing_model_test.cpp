// The listing model under the load of a big directory.
#include "connection_fixture.h"
#include "ui/connection/listing_view.h"

#include <QAbstractItemModel>
#include <cstdio>
#include <gtest/gtest.h>

namespace tw::ui {
namespace {

// A server that sends its names in order makes every batch a plain append; they must still be
// gathered, since the view lays out all its rows after each insertion.
TEST(ListingModelLoad, InOrderBatchesIntoALargeListingAreGathered) {
    ListingView view;
    view.resize(600, 400);
    view.show();
    int insertions = 0;
    QObject::connect(&view.listing(), &QAbstractItemModel::rowsInserted, [&] { ++insertions; });
    std::vector<ListingRow> batch;
    char name[16];
    for (int i = 0; i < 100000; ++i) {
        std::snprintf(name, sizeof name, "f%06d", i);
        batch.push_back({name, "0", "", ListIcon::File});
        if (batch.size() == 256) {
            view.listing().addRows(std::move(batch));
            batch.clear();
        }
    }
    view.listing().addRows(std::move(batch));
    ASSERT_TRUE(test::waitFor([&] { return !view.listing().hasPending(); }, 2000));
    ASSERT_EQ(view.listing().rowCount(), 100000);
    EXPECT_EQ(view.listing().row(0).name, "f000000");
    EXPECT_EQ(view.listing().row(99999).name, "f099999");
    // The first rows go in at once; after that one insertion per gathering, not per batch.
    EXPECT_LT(insertions, 40);
}

} // namespace
} // namespace tw::ui
