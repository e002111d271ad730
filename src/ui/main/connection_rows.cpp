#include "ui/main/connection_rows.h"

#include "ui/common/icons.h"
#include "ui/common/transfer_role.h"
#include "ui/connection/connection_window.h"
#include "ui/connection/list_icons.h"

#include <QTreeWidget>

#include <algorithm>

namespace tw::ui {

ConnectionRows::ConnectionRows(QTreeWidget* list) : QObject(list), list_(list) {
    // A row taken out while its window stays (nothing here does; a test may) leaves the
    // window unlisted: it shows no status then.
    connect(list_->model(), &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex& parent, int first, int last) {
                if (parent.isValid())
                    return;
                for (int i = first; i <= last; ++i)
                    if (ConnectionWindow* w = windowOfRow(list_->topLevelItem(i)))
                        w->setListed(false);
            });
}

ConnectionRows::~ConnectionRows() {
    // Windows that outlive the list (the site manager going first) show no status any more.
    for (ConnectionWindow* w : windows_)
        w->setListed(false);
}

void ConnectionRows::add(ConnectionWindow* window, const QString& name) {
    windows_.insert(windows_.begin(), window);

    auto* row = new QTreeWidgetItem(QStringList{name, QString()});
    row->setIcon(0, statusImage(kNotConnectedImage));
    row->setData(0, Qt::UserRole, QVariant::fromValue(static_cast<void*>(window)));
    row->setData(0, Qt::UserRole + 1, int(kNotConnectedImage));
    list_->addTopLevelItem(row);
    window->setListed(true);

    connect(window, &ConnectionWindow::statusShown, this, [this, window](const QString& text) {
        if (QTreeWidgetItem* item = itemOf(window))
            item->setText(1, text);
    });
    connect(window, &ConnectionWindow::transferPercentShown, this,
            [this, window](std::optional<int> percent) {
                QTreeWidgetItem* item = itemOf(window);
                if (!item)
                    return;
                const QVariant value = percent ? QVariant(*percent) : QVariant();
                if (item->data(1, kTransferPercentRole) != value)
                    item->setData(1, kTransferPercentRole, value);
            });
    connect(window, &ConnectionWindow::connectedShown, this, [this, window](bool connected) {
        if (QTreeWidgetItem* item = itemOf(window)) {
            item->setIcon(0, connectionRowIcon(connected));
            item->setData(0, Qt::UserRole + 1, connected ? 0 : 1);
        }
    });
    connect(window, &ConnectionWindow::closed, this, &ConnectionRows::forget);
}

ConnectionWindow* ConnectionRows::windowOfRow(const QTreeWidgetItem* item) {
    if (!item)
        return nullptr;
    return static_cast<ConnectionWindow*>(item->data(0, Qt::UserRole).value<void*>());
}

int ConnectionRows::rowOf(const ConnectionWindow* window) const {
    for (int i = 0; i < list_->topLevelItemCount(); ++i)
        if (windowOfRow(list_->topLevelItem(i)) == window)
            return i;
    return -1;
}

QTreeWidgetItem* ConnectionRows::itemOf(const ConnectionWindow* window) const {
    const int row = rowOf(window);
    return row < 0 ? nullptr : list_->topLevelItem(row);
}

void ConnectionRows::forget(ConnectionWindow* window) {
    // Called from the window's destructor: the pointer only names it.
    const int row = rowOf(window);
    if (row >= 0)
        delete list_->takeTopLevelItem(row);
    windows_.erase(std::remove(windows_.begin(), windows_.end(), window), windows_.end());
}

} // namespace tw::ui
