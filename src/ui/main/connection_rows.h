#pragma once
// The "Current Connections" list: one row per connection window, drawn from what the window
// reports (status, transfer percent, connected), and the open windows, newest first. A window
// that goes takes its row and its entry with it.
#include <QObject>
#include <vector>

class QString;
class QTreeWidget;
class QTreeWidgetItem;

namespace tw::ui {

class ConnectionWindow;

class ConnectionRows : public QObject {
    Q_OBJECT
public:
    // Lives as long as `list` (its child).
    explicit ConnectionRows(QTreeWidget* list);
    ~ConnectionRows() override;

    // A row named `name` at the end of the list, the window first among the open ones; from
    // now on the window is listed and its reports reach the row.
    void add(ConnectionWindow* window, const QString& name);

    const std::vector<ConnectionWindow*>& windows() const { return windows_; } // newest first
    int rowOf(const ConnectionWindow* window) const; // -1 when it has none
    static ConnectionWindow* windowOfRow(const QTreeWidgetItem* item);

private:
    QTreeWidgetItem* itemOf(const ConnectionWindow* window) const;
    void forget(ConnectionWindow* window);

    QTreeWidget* list_;
    std::vector<ConnectionWindow*> windows_;
};

} // namespace tw::ui
