#pragma once
// Rows of the remote and the upload listing: name, size and date texts and an image, kept in
// ascending byte order of the name text (leading blanks group drive, parent, directory and
// file rows). Built for 100,000 rows: batches are merged in one step, not row by row.
#include "ui/connection/list_icons.h"
#include <QAbstractTableModel>
#include <QTimer>
#include <string>
#include <vector>

namespace tw::ui {

struct ListingRow {
    std::string name; // with its group blanks
    std::string size; // "<Dir>", decimal bytes, or empty for a root row
    std::string date;
    ListIcon image = ListIcon::File;
};

inline const char* const kParentRowName = "  .. (CD UP)";
inline const char* const kDirSize = "<Dir>";

class ListingModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit ListingModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

    void clear();
    void addRow(ListingRow row);
    // Inserts a batch, keeping the arrival order among equal names. Into a large listing,
    // batches that interleave with it are gathered for up to 30 ms and merged in one step
    // (one linear merge per batch would make a 100,000-row listing quadratic).
    void addRows(std::vector<ListingRow> rows);
    // Merges gathered batches now.
    void flush();
    bool hasPending() const { return !pending_.empty(); }
    const ListingRow& row(int i) const { return rows_[static_cast<size_t>(i)]; }
    const std::vector<ListingRow>& rows() const { return rows_; }

private:
    void insertSorted(std::vector<ListingRow> sorted);

    std::vector<ListingRow> rows_;
    std::vector<ListingRow> pending_;
    QTimer flushTimer_;
};

} // namespace tw::ui
