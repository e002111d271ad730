// The listing model: the order of its rows, sorting by a column, batches merged in order, its
// storage, and the load of a big directory.
#include "connection_fixture.h"
#include "ui/connection/listing_view.h"

#include <QAbstractItemModel>
#include <QCollator>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTest>
#include <algorithm>
#include <cstdio>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace tw::ui {
namespace {

// A server that sends its names in order makes every batch a plain append; they must still be
// gathered, since the view lays out all its rows after each insertion, but not all at once:
// a pass of the event loop adds a bounded share, so that no insertion holds the window long.
TEST(ListingModelLoad, InOrderBatchesIntoALargeListingAreGatheredAndSpread) {
    ListingView view;
    view.resize(600, 400);
    view.show();
    int insertions = 0, largest = 0;
    QObject::connect(&view.listing(), &QAbstractItemModel::rowsInserted,
                     [&](const QModelIndex&, int first, int last) {
                         ++insertions;
                         largest = std::max(largest, last - first + 1);
                     });
    const int count = 300000;
    std::vector<ListingRow> batch;
    char name[16];
    for (int i = 0; i < count; ++i) {
        std::snprintf(name, sizeof name, "f%06d", i);
        batch.push_back(ListingRow{.name = name});
        if (batch.size() == 256) {
            view.listing().addRows(std::move(batch));
            batch.clear();
        }
    }
    view.listing().addRows(std::move(batch));
    ASSERT_TRUE(test::waitFor([&] { return !view.listing().hasPending(); }, 5000));
    ASSERT_EQ(view.listing().rowCount(), count);
    bool inOrder = true;
    for (int i = 0; i < count && inOrder; ++i) {
        std::snprintf(name, sizeof name, "f%06d", i);
        inOrder = view.listing().nameAt(i) == name;
    }
    EXPECT_TRUE(inOrder);
    // The first rows go in at once; after that one insertion per gathering or per pass, not
    // per batch, and none with everything that waited.
    EXPECT_LT(insertions, 40);
    EXPECT_LT(largest, count / 3);
}

// Remote rows by default ("MM/DD/YYYY", nothing when all zero); local ones with the time.
ListingRow fileRow(const std::string& name, uint64_t size = 0, ListingDate date = {},
                   DateStyle style = DateStyle::Day) {
    return {name, size, date, style, ListIcon::File};
}
ListingRow dirRow(const std::string& name, ListingDate date = {}) {
    return {" " + name, 0, date, DateStyle::Day, ListIcon::Directory};
}
ListingRow parentRow() {
    return {.name = kParentRowName, .image = ListIcon::Parent};
}

std::vector<std::string> namesOf(const ListingModel& m) {
    std::vector<std::string> out;
    for (int i = 0; i < m.rowCount(); ++i)
        out.emplace_back(m.nameAt(i));
    return out;
}

// Names sorted as QCollator with numeric mode sorts them in English, whose order is ICU's root
// order, the one the model uses in the test's locale (C or English). (QCollator itself
// compares plain code points in the C locale, numbers included.)
std::vector<std::string> collated(std::vector<std::string> names) {
    QCollator collator(QLocale(QLocale::English, QLocale::UnitedStates));
    collator.setNumericMode(true);
    std::stable_sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
        return collator.compare(QString::fromStdString(a), QString::fromStdString(b)) < 0;
    });
    return names;
}

TEST(ListingOrder, GroupsThenLocaleCollationWithNumbersAsNumbers) {
    struct Case {
        const char* name;
        std::vector<std::string> files; // the order expected, whatever order they arrive in
    };
    const std::vector<Case> cases = {
        {"numbers as numbers", {"file1", "file2", "file10", "file100", "file1000"}},
        {"case does not split the alphabet", {"docs", "Old Stuff", "readme", "Zebra"}},
        {"lower case first between otherwise equal names", {"a", "A", "b", "B"}},
        {"accents next to their letter", {"e", "\xc3\xa9t\xc3\xa9", "f", "\xc3\xbc" "ber", "v"}},
        {"leading zeros", {"v01", "v1", "v2", "v010"}},
        {"bytes that are not UTF-8", {"a", "b", "z\xff"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // QCollator's numeric order in this locale agrees with the table...
        if (std::string(c.name) != "bytes that are not UTF-8") {
            EXPECT_EQ(collated(c.files), c.files);
        }
        // ...and so does the model, for rows arriving reversed, one by one and in a batch.
        std::vector<ListingRow> batch;
        for (auto it = c.files.rbegin(); it != c.files.rend(); ++it)
            batch.push_back(fileRow(*it));
        ListingModel m;
        m.addRow(fileRow(c.files.back()));
        batch.erase(batch.begin());
        batch.push_back(dirRow("sub"));
        m.addRows(std::move(batch));
        m.addRow(parentRow());
        std::vector<std::string> want = {kParentRowName, " sub"};
        want.insert(want.end(), c.files.begin(), c.files.end());
        EXPECT_EQ(namesOf(m), want);
    }
    // Directories collate the same way, without their group blank counting.
    ListingModel m;
    m.addRows({dirRow("dir10"), fileRow("a"), dirRow("Dir2"), dirRow("dir1"), parentRow()});
    EXPECT_EQ(namesOf(m),
              (std::vector<std::string>{kParentRowName, " dir1", " Dir2", " dir10", "a"}));
    EXPECT_EQ(m.data(m.index(2, 0), Qt::DisplayRole).toString(), " Dir2");
    EXPECT_EQ(m.data(m.index(2, 1), Qt::DisplayRole).toString(), "<Dir>");
}

// The size and date columns are formed from the values kept, as the rows used to carry them;
// every value comes back out of the packed store as it went in, the short form and the long.
TEST(ListingTexts, ColumnsShownFromTheValuesAndValuesKeptWhole) {
    struct Case {
        ListingRow row;
        const char* size;
        const char* date;
    };
    const std::vector<Case> cases = {
        {fileRow("a", 0, {1999, 3, 7, 10, 30}), "0", "03/07/1999"},
        {fileRow("b", UINT64_MAX, {2026, 12, 31}), "18446744073709551615", "12/31/2026"},
        {fileRow("c", 5000000000u, {9999, 1, 1}), "5000000000", "01/01/9999"},
        {fileRow("d", 1, {999, 1, 1}), "1", "01/01/0999"},
        {fileRow("e", 256, {10000, 1, 1}), "256", "01/01/10000"},
        {fileRow("f", 2, {-1, 1, 1}), "2", "01/01/-001"},
        {fileRow("g", 3, {2001, 300, -4, 0, 0}), "3", "300/-4/2001"},
        {fileRow("h", 4), "4", ""},
        {dirRow("i", {2003, 1, 2}), "<Dir>", "01/02/2003"},
        {fileRow("j", 9, {2025, 12, 22, 22, 58}, DateStyle::DayAndTime), "9",
         "12/22/25 10:58 PM"},
        {fileRow("k", 9, {2003, 1, 5, 0, 7}, DateStyle::DayAndTime), "9", "1/5/03 12:07 AM"},
        {parentRow(), "<Dir>", ""},
        {ListingRow{.name = "   /", .image = ListIcon::Drive}, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.row.name);
        ListingModel m;
        m.addRow(c.row);
        EXPECT_EQ(m.data(m.index(0, 1), Qt::DisplayRole).toString().toStdString(), c.size);
        EXPECT_EQ(m.data(m.index(0, 2), Qt::DisplayRole).toString().toStdString(), c.date);
        ListingRow back = c.row;
        if (!back.isFile())
            back.size = 0; // a folder's size is not kept
        EXPECT_EQ(m.row(0), back);
    }
    // Dates the columns cannot read as one sort before every other, as their texts did.
    ListingModel m;
    m.addRows({fileRow("z", 0, {2001, 1, 1}), fileRow("y", 0, {-1, 1, 1}),
               fileRow("x", 0, {1999, 12, 31}), fileRow("w", 0, {100001, 1, 1})});
    m.setOrder({ListingColumn::Date, false});
    EXPECT_EQ(namesOf(m), (std::vector<std::string>{"w", "y", "x", "z"}));
}

void clickHeading(ListingView& view, int column) {
    QHeaderView* h = view.header();
    QTest::mouseClick(h->viewport(), Qt::LeftButton, {},
                      QPoint(h->sectionViewportPosition(column) + 10, h->height() / 2));
}

TEST(ListingOrder, AHeadingClickSortsByItsColumnAndASecondInReverseGroupsKept) {
    ListingView view;
    view.resize(600, 300);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    ListingModel& m = view.listing();
    m.addRows({parentRow(), dirRow("b", {2001, 1, 1}), dirRow("a", {1999, 2, 1}),
               fileRow("big", 10000000000u, {1999, 12, 31}), fileRow("small", 9, {2003, 1, 2}),
               fileRow("mid", 100, {2003, 3, 7}), fileRow("none", 20)});
    view.selectRow(4); // "mid"
    view.setFocusedRow(4);
    ASSERT_EQ(m.nameAt(4), "mid");
    const std::vector<std::string> head = {kParentRowName, " a", " b"};
    auto expect = [&](std::vector<std::string> files, std::vector<std::string> dirs = {}) {
        std::vector<std::string> want = {kParentRowName};
        if (dirs.empty())
            dirs = {" a", " b"};
        want.insert(want.end(), dirs.begin(), dirs.end());
        want.insert(want.end(), files.begin(), files.end());
        EXPECT_EQ(namesOf(m), want);
        // Selection and focus stay on their row.
        std::vector<std::string> selected;
        for (int r : view.selectedRows())
            selected.emplace_back(m.nameAt(r));
        EXPECT_EQ(selected, std::vector<std::string>{"mid"});
        EXPECT_EQ(m.nameAt(view.focusedRow()), "mid");
    };
    expect({"big", "mid", "none", "small"});
    clickHeading(view, 1); // sizes as numbers: 9 < 20 < 100 < 10000000000
    expect({"small", "none", "mid", "big"});
    EXPECT_EQ(view.header()->sortIndicatorSection(), 1);
    EXPECT_EQ(view.header()->sortIndicatorOrder(), Qt::AscendingOrder);
    clickHeading(view, 1);
    expect({"big", "mid", "none", "small"}, {" b", " a"});
    EXPECT_EQ(view.header()->sortIndicatorOrder(), Qt::DescendingOrder);
    clickHeading(view, 2); // dates by time, not text; no date first
    expect({"none", "big", "small", "mid"}, {" a", " b"});
    clickHeading(view, 2);
    expect({"mid", "small", "big", "none"}, {" b", " a"});
    clickHeading(view, 0);
    expect({"big", "mid", "none", "small"});
    clickHeading(view, 0);
    expect({"small", "none", "mid", "big"}, {" b", " a"});
    // Rows arriving later take the order the user chose.
    m.addRows({fileRow("new", 5), dirRow("c")});
    EXPECT_EQ(namesOf(m), (std::vector<std::string>{kParentRowName, " c", " b", " a", "small",
                                                    "none", "new", "mid", "big"}));
    // Local dates ("M/D/YY H:MM AM") sort by time as well.
    ListingModel local;
    local.setOrder({ListingColumn::Date, false});
    local.addRows({fileRow("pm", 1, {2003, 1, 2, 13, 5}, DateStyle::DayAndTime), fileRow("am", 1, {2003, 1, 2, 11, 5}, DateStyle::DayAndTime),
                   fileRow("noon", 1, {2003, 1, 2, 12, 0}, DateStyle::DayAndTime), fileRow("old", 1, {1999, 12, 31, 23, 59}, DateStyle::DayAndTime),
                   fileRow("midnight", 1, {2003, 1, 2, 0, 0}, DateStyle::DayAndTime)});
    EXPECT_EQ(namesOf(local),
              (std::vector<std::string>{"old", "midnight", "am", "noon", "pm"}));
}

TEST(ListingKeys, HomeEndAndArrowsMoveByRowsAsInAList) {
    ListingView view;
    view.resize(600, 300);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    std::vector<ListingRow> rows = {parentRow()};
    for (int i = 0; i < 50; ++i)
        rows.push_back(fileRow("f" + std::to_string(i)));
    view.listing().addRows(rows);
    view.setFocus();
    view.setFocusedRow(10);
    const struct {
        Qt::Key key;
        int row;
    } steps[] = {{Qt::Key_End, 50}, {Qt::Key_Up, 49}, {Qt::Key_Right, 49}, {Qt::Key_Home, 0},
                 {Qt::Key_Down, 1}, {Qt::Key_Left, 1}};
    for (const auto& step : steps) {
        QTest::keyClick(&view, step.key);
        EXPECT_EQ(view.focusedRow(), step.row) << step.key;
        EXPECT_EQ(view.currentIndex().column(), 0) << step.key;
    }
    EXPECT_EQ(view.selectedRows(), std::vector<int>{1}); // the caret's row is selected
}

// Each character as a key of its own, as typed.
void typeText(QWidget* w, const QString& text) {
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(w, &press);
    }
}

TEST(ListingKeys, TypedTextJumpsToTheRowWhoseNameStartsWithIt) {
    const int interval = QApplication::keyboardInputInterval();
    QApplication::setKeyboardInputInterval(200);
    ListingView view;
    view.resize(600, 300);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    view.listing().addRows({{.name = "   /", .image = ListIcon::Drive},
                            {.name = "   /home/me/", .image = ListIcon::Drive},
                            parentRow(), dirRow("docs"), dirRow("Downloads"), dirRow("music"),
                            fileRow("a.bin"), fileRow("Alpha.txt"), fileRow("b.bin"),
                            fileRow("d.txt"), fileRow("\xc3\x9c" "ber.txt")});
    view.setFocus();
    auto current = [&] { return std::string(view.listing().nameAt(view.focusedRow())); };
    // Texts typed apart (a pause between them) and the row each lands on.
    const struct {
        const char* typed;
        std::string row;
    } steps[] = {
        {"do", " docs"},       // the group blank of a folder is not typed
        {"d", " Downloads"},   // the same key again: the next row that starts with it
        {"d", "d.txt"},
        {"d", " docs"},        // round again from the top
        {"aL", "Alpha.txt"},   // regardless of case
        {"\xc3\xbc", "\xc3\x9c" "ber.txt"},
        {"/", "   /"},         // a root row of the upload listing
        {"x", "   /"},         // no row: the caret stays
        {"aa", "Alpha.txt"},   // the same key twice in a row steps on from a.bin
    };
    for (const auto& step : steps) {
        QTest::qWait(300);
        typeText(&view, QString::fromUtf8(step.typed));
        EXPECT_EQ(current(), step.row) << step.typed;
        EXPECT_EQ(view.selectedRows(), std::vector<int>{view.focusedRow()}) << step.typed;
    }
    // Typed without a pause, the text grows: "dow" is Downloads, not the next "d".
    QTest::qWait(300);
    typeText(&view, QStringLiteral("do"));
    EXPECT_EQ(current(), " docs");
    typeText(&view, QStringLiteral("w"));
    EXPECT_EQ(current(), " Downloads");
    QApplication::setKeyboardInputInterval(interval);
}

// Entering a folder of a scrolled listing: the rows of the new one arrive before the view has
// laid out the empty listing between them.
TEST(ListingKeys, AListingReadAfreshShowsItsTopWithNoRowFocused) {
    ListingView view;
    view.resize(600, 300);
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    std::vector<ListingRow> rows = {parentRow()};
    for (int i = 0; i < 500; ++i)
        rows.push_back(fileRow("f" + std::to_string(i)));
    view.listing().addRows(rows);
    view.setFocusedRow(450);
    view.scrollTo(view.currentIndex());
    QCoreApplication::processEvents();
    ASSERT_GT(view.verticalScrollBar()->value(), 100);

    view.listing().clear();
    std::vector<ListingRow> files;
    for (int i = 0; i < 300; ++i)
        files.push_back(fileRow("g" + std::to_string(i)));
    view.listing().addRows(files);
    QCoreApplication::processEvents();
    EXPECT_EQ(view.verticalScrollBar()->value(), 0);
    // Read acts on the focused row: a fresh listing has none until the user picks one.
    EXPECT_LT(view.focusedRow(), 0);
    EXPECT_TRUE(view.selectedRows().empty());
}

TEST(ListingBatches, MergedInOrderSelectionKeptAppendsStayAppends) {
    ListingView view;
    ListingModel& m = view.listing();
    int resets = 0, inserts = 0, layouts = 0;
    QObject::connect(&m, &QAbstractItemModel::modelReset, [&] { ++resets; });
    QObject::connect(&m, &QAbstractItemModel::rowsInserted, [&] { ++inserts; });
    QObject::connect(&m, &QAbstractItemModel::layoutChanged, [&] { ++layouts; });
    // Even numbers first, then the odd ones between them: one merge per batch.
    std::vector<ListingRow> even, odd;
    for (int i = 0; i < 200; ++i)
        (i % 2 ? odd : even).push_back(fileRow("f" + std::to_string(i)));
    even.push_back(parentRow());
    m.addRows(even);
    view.selectRow(3); // f4
    view.setFocusedRow(3);
    ASSERT_EQ(m.nameAt(3), "f4");
    // A batch prepared on another thread, as the connection's worker does.
    ListingBatch prepared;
    std::thread([&] { prepared = ListingBatch(odd); }).join();
    m.addBatch(std::move(prepared));
    ASSERT_EQ(m.rowCount(), 201);
    bool inOrder = m.nameAt(0) == kParentRowName;
    for (int i = 0; i < 200 && inOrder; ++i)
        inOrder = m.nameAt(i + 1) == "f" + std::to_string(i);
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(view.selectedRows(), std::vector<int>{5});
    EXPECT_EQ(view.focusedRow(), 5);
    EXPECT_EQ(resets, 0);
    EXPECT_EQ(layouts, 1);
    // Rows after the last one are appended, no reordering.
    m.addRows({fileRow("f200"), fileRow("f300"), fileRow("f250")});
    EXPECT_EQ(layouts, 1);
    EXPECT_EQ(inserts, 3);
    EXPECT_EQ(m.nameAt(203), "f300");
    // Equal names keep their arrival order.
    ListingModel twins;
    twins.addRows({fileRow("same", 1), fileRow("same", 2)});
    twins.addRow(fileRow("same", 3));
    EXPECT_EQ(twins.sizeAt(0), 1u);
    EXPECT_EQ(twins.sizeAt(2), 3u);
}

// Batches gathered into a large listing land in order, whether they follow its last row or
// fall between its rows, and whether they came in order among themselves or not.
TEST(ListingBatches, GatheredBatchesLandInOrderWhereverTheyFall) {
    auto name = [](int i) {
        char text[16];
        std::snprintf(text, sizeof text, "f%06d", i);
        return std::string(text);
    };
    auto rows = [&](int from, int to, int step) {
        std::vector<ListingRow> out;
        for (int i = from; i < to; i += step)
            out.push_back(fileRow(name(i)));
        return out;
    };
    struct Case {
        const char* name;
        std::vector<std::vector<ListingRow>> batches; // after the even rows 0-19998
    };
    const Case cases[] = {
        {"after the last row, in order", {rows(20000, 21000, 1), rows(21000, 22000, 1)}},
        {"between the rows, in order", {rows(1, 9999, 2), rows(9999, 19999, 2)}},
        {"after the last row, out of order", {rows(21000, 22000, 1), rows(20000, 21000, 1)}},
        {"between and after, out of order", {rows(20000, 20500, 1), rows(1, 3001, 2)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ListingModel m;
        m.addRows(rows(0, 20000, 2));
        ASSERT_EQ(m.rowCount(), 10000);
        std::vector<std::string> expected = namesOf(m);
        for (const auto& batch : c.batches) {
            m.addRows(batch);
            for (const ListingRow& r : batch)
                expected.push_back(r.name);
        }
        EXPECT_TRUE(m.hasPending()); // gathered, as into any large listing
        m.flush();
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(namesOf(m), expected);
    }
}

// Resident bytes of this process.
long long residentBytes() {
    long long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%lld %lld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

// Small storage is freed at once; a large listing's is freed on another thread, so the UI
// thread does not spend a frame on it: both must reach the system.
TEST(ListingStorage, ClearGivesTheRowsMemoryBackToTheSystem) {
    {
        // What a big listing's row vector does to the C library's heuristics: freeing a large
        // block raises the size up to which free heap memory is kept.
        std::vector<char> large(std::size_t(24) << 20, 'x');
        EXPECT_EQ(large.back(), 'x');
    }
    for (const int count : {100000, 200000}) {
        SCOPED_TRACE(count);
        ListingModel m;
        auto fill = [&] {
            std::vector<ListingRow> batch;
            for (int i = 0; i < count; ++i) {
                batch.push_back(fileRow("a_somewhat_longer_file_name_" + std::to_string(i), 123,
                                        {2003, 1, 2}));
                if (batch.size() == 2048) {
                    ListingBatch prepared; // on a worker, as the remote listing's batches are
                    std::thread([&] { prepared = ListingBatch(batch); }).join();
                    m.addBatch(std::move(prepared));
                    batch.clear();
                }
            }
            m.addRows(std::move(batch));
            m.flush();
        };
        fill();
        ASSERT_EQ(m.rowCount(), count);
        const std::size_t held = m.storageBytes();
        // Compact: a record and the texts with their collation key, far below three strings a row.
        EXPECT_LT(held, std::size_t(count) * 120);
        EXPECT_GT(held, std::size_t(count) * 40);
        const long long full = residentBytes();
        m.clear();
        EXPECT_EQ(m.rowCount(), 0);
        EXPECT_EQ(m.storageBytes(), 0u);
        EXPECT_TRUE(test::waitFor(
            [&] { return full - residentBytes() > static_cast<long long>(held) * 3 / 4; }, 5000))
            << full - residentBytes() << " of " << held << " bytes given back";
        // And it works on as before.
        m.addRow(fileRow("small"));
        EXPECT_EQ(namesOf(m), std::vector<std::string>{"small"});
    }
}

} // namespace
} // namespace tw::ui
