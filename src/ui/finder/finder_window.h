#pragma once
// The window of one MP3 search: its hits in a two-column list, rows added while the page is
// scraped; a click hands a hit's server to the main window's site fields, a double-click opens
// a connection there. Modeless; frees itself and its hits when closed.
#include "finder/finder_result.h"
#include "finder/finder_search.h"

#include <QWidget>

#include <memory>
#include <string>
#include <vector>

class QCheckBox;
class QTreeWidget;

namespace tw::ui {

class FinderHost;

class FinderWindow : public QWidget {
    Q_OBJECT
  public:
    enum ControlId { kResultList = 1000, kQueueCheckBox = 1027 };

    // `owner` (the main window) becomes the parent, so the Finder goes with it, and its
    // placement is taken from it. `emailAddress` is the password for anonymous servers.
    FinderWindow(FinderHost& host, QWidget* owner, std::string query, std::string emailAddress);
    ~FinderWindow() override;

    // Creates a Finder, shows it and starts its search. The window deletes itself on close.
    static FinderWindow* open(FinderHost& host, QWidget* owner, std::string query,
                              std::string emailAddress);

    // Places and shows the window, lays it out and starts the search on a worker thread.
    void initialise();
    void layOut();
    // Appends one hit (UI thread; the worker comes here through a blocking queued call).
    void addResult(const std::string& fileText, const std::string& address, const std::string& port,
                   const std::string& login, const std::string& password);

    bool searching() const { return state_->searching.load(); }
    // The search text; trimmed by the worker before its first report.
    const std::string& query() const { return state_->query; }
    const std::vector<std::unique_ptr<finder::FinderResult>>& results() const { return results_; }
    std::shared_ptr<const finder::SearchState> searchState() const { return state_; }
    QTreeWidget* resultList() const { return list_; }
    QCheckBox* queueCheckBox() const { return queueBox_; }

    // The placement rule: the owner's frame rectangle less 3 pixels at the sides and bottom and
    // 25 at the top, at least 300 pixels high (grown by `scale` where the font needs room).
    static QRect placementFor(const QRect& ownerRect, double scale = 1.0);

    // The factor by which the tabled rectangles grow to hold the captions at this font.
    double layoutScale() const { return scale_; }
    // The narrowest client area whose check box shows its caption whole.
    int minimumClientWidth() const;

  protected:
    void closeEvent(QCloseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

  private:
    class Gate;
    void appendResult(finder::FinderResult result);
    void onListClicked();

    FinderHost& host_;
    QWidget* owner_;
    std::shared_ptr<finder::SearchState> state_;
    std::shared_ptr<Gate> gate_;
    std::vector<std::unique_ptr<finder::FinderResult>> results_; // in the order found
    QTreeWidget* list_ = nullptr;
    QCheckBox* queueBox_ = nullptr;
    bool laidOut_ = false;
    bool started_ = false;
    double scale_ = 1.0;
};

} // namespace tw::ui
