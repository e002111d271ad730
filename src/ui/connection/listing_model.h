#pragma once
// The Qt model of the remote and the upload listing: name, size, date and an image; the size
// and date texts are formed when shown (listing_text.h). The leading blanks of the name group
// the rows (drive, parent, directory, file) and the groups always come in that order. Within a
// group the rows follow the user's locale with numbers in names compared as numbers ("file2"
// before "file10"), or the column the user clicked (size as a number, date by time), ascending
// or descending (listing_collation.h).
//
// Built for listings of a million rows: the rows arrive in batches that were prepared
// wherever they were made (listing_batch.h); the model only merges a batch into what it holds
// (row_store.h), and appends when the batch comes after its last row, as it does for a server
// that sends names in order.
#include "ui/connection/list_icons.h"
#include "ui/connection/listing_batch.h"
#include "ui/connection/listing_row.h"
#include "ui/connection/listing_text.h"
#include "ui/connection/row_store.h"
#include <QAbstractTableModel>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tw::ui {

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

} // namespace tw::ui
