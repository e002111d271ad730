#include "ui/finder/finder_window.h"

#include "ui/common/caption_fit.h"
#include "ui/common/controls.h"
#include "ui/common/dialog_units.h"
#include "ui/common/qt_text.h"
#include "ui/common/window_frame.h"
#include "ui/finder/finder_host.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QTreeWidget>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace tw::ui {

namespace {

constexpr const char* kTemplateTitle = "Finder Dialog";
constexpr const char* kQueueBoxText =
    "Queue files in existing address connection if address is connected already";
constexpr int kFilenameWidth = 360;
constexpr int kAddressWidth = 170;
constexpr int kMinimumHeight = 300;

// The list reports clicks and double-clicks anywhere in it, rows or not, after its own
// handling has updated the selection.
class ResultList : public QTreeWidget {
  public:
    std::function<void()> onClick;
    std::function<void()> onDoubleClick;

  protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        QTreeWidget::mouseReleaseEvent(event);
        if (event->button() == Qt::LeftButton && onClick)
            onClick();
    }
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        QTreeWidget::mouseDoubleClickEvent(event);
        if (event->button() == Qt::LeftButton && onDoubleClick)
            onDoubleClick();
    }
};

} // namespace

// The worker's way into the window: each call is carried out on the UI thread while the
// worker waits, as a blocking queued call would be. Unlike one, it never touches a window
// that has gone: the window detaches the gate first thing in its destructor, which wakes a
// waiting worker, and Qt drops calls still queued for a destroyed window.
class FinderWindow::Gate : public finder::SearchSink,
                           public std::enable_shared_from_this<FinderWindow::Gate> {
  public:
    explicit Gate(FinderWindow* window) : window_(window) {}

    bool setTitle(const std::string& title) override {
        return call([title](FinderWindow& w) { w.setWindowTitle(literalTitle(title)); });
    }

    bool addResult(const finder::RawHit& hit) override {
        auto result = std::make_shared<finder::FinderResult>(
            finder::makeFinderResult(hit.file, hit.host, hit.port, hit.login, hit.password));
        return call([result](FinderWindow& w) { w.appendResult(std::move(*result)); });
    }

    void detach() {
        std::lock_guard lock(m_);
        window_ = nullptr;
        cv_.notify_all();
    }

  private:
    bool call(std::function<void(FinderWindow&)> work) {
        std::unique_lock lock(m_);
        if (!window_)
            return false;
        const std::uint64_t ticket = ++posted_;
        auto self = shared_from_this();
        QMetaObject::invokeMethod(
            window_,
            [self, work = std::move(work), ticket] {
                FinderWindow* w = nullptr;
                {
                    std::lock_guard l(self->m_);
                    w = self->window_;
                }
                if (w)
                    work(*w);
                std::lock_guard l(self->m_);
                self->done_ = ticket;
                self->cv_.notify_all();
            },
            Qt::QueuedConnection);
        cv_.wait(lock, [&] { return done_ >= ticket || !window_; });
        return window_ != nullptr;
    }

    std::mutex m_;
    std::condition_variable cv_;
    FinderWindow* window_;
    std::uint64_t posted_ = 0;
    std::uint64_t done_ = 0;
};

FinderWindow::FinderWindow(FinderHost& host, QWidget* owner, std::string query,
                           std::string emailAddress)
    : QWidget(owner, Qt::Window), host_(host), owner_(owner),
      state_(std::make_shared<finder::SearchState>()) {
    state_->query = std::move(query);
    state_->emailAddress = std::move(emailAddress);
    gate_ = std::make_shared<Gate>(this);

    setWindowTitle(kTemplateTitle);
    resize(dialogUnitsToPixels(dialogBaseUnits(font()), QSize(400, 209)));

    auto* list = new ResultList;
    list->setParent(this);
    list_ = list;
    setControlId(list_, kResultList);
    list_->setColumnCount(2);
    list_->setHeaderLabels({"Filename", "Address"});
    list_->header()->setStretchLastSection(false);
    list_->setColumnWidth(0, kFilenameWidth);
    list_->setColumnWidth(1, kAddressWidth);
    list_->setRootIsDecorated(false);
    list_->setItemsExpandable(false);
    list_->setUniformRowHeights(true);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setAccessibleName(QStringLiteral("Search results"));
    list->onClick = [this] { onListClicked(); };
    list->onDoubleClick = [this] { host_.openSiteConnection(); };

    // Shown and laid out; no operation reads it.
    queueBox_ = new QCheckBox(kQueueBoxText, this);
    setControlId(queueBox_, kQueueCheckBox);
    queueBox_->setChecked(false);

    // The box's height is tabled; its width follows the window's (minimumClientWidth). Placed
    // over its owner, the Finder grows at least as much as the owner did.
    scale_ = std::max(captionScale({{queueBox_, QRect(0, 0, 1 << 20, 19)}}),
                      layoutScaleOf(owner_ ? owner_->window() : nullptr));
}

int FinderWindow::minimumClientWidth() const {
    // The box as layOut places it in a client area `width` wide.
    auto fits = [this](int width) {
        const QRect box = scaledRect(QRect(3, 0, unscaled(width, scale_) - 6, 19), scale_);
        return captionFits(queueBox_, box.size());
    };
    int low = 0, high = 1 << 14; // `high` fits (or nothing does), `low` does not
    if (!fits(high))
        return high;
    while (high - low > 1) {
        const int mid = (low + high) / 2;
        (fits(mid) ? high : low) = mid;
    }
    return high;
}

FinderWindow::~FinderWindow() {
    // First of all: from here on the worker must not reach this window.
    state_->cancelled.store(true);
    gate_->detach();
}

FinderWindow* FinderWindow::open(FinderHost& host, QWidget* owner, std::string query,
                                 std::string emailAddress) {
    auto* window = new FinderWindow(host, owner, std::move(query), std::move(emailAddress));
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->initialise();
    return window;
}

QRect FinderWindow::placementFor(const QRect& ownerRect, double scale) {
    const int left = ownerRect.x() + 3;
    const int top = ownerRect.y() + 25;
    const int right = ownerRect.x() + ownerRect.width() - 3;
    int bottom = ownerRect.y() + ownerRect.height() - 3;
    const int minimumHeight = scaledSize(QSize(0, kMinimumHeight), scale).height();
    if (bottom - top < minimumHeight)
        bottom = top + minimumHeight;
    return QRect(left, top, right - left, bottom - top);
}

void FinderWindow::initialise() {
    if (started_)
        return;
    started_ = true;
    if (owner_) {
        // The rule's pixels are those of the owner's layout; where the Finder needs more room
        // than its owner, it grows by the difference, and where the owner is too narrow for
        // the check box's caption, it grows wider.
        const double ownerScale = layoutScaleOf(owner_->window());
        QRect frame = placementFor(restoredFrame(owner_->window()), ownerScale);
        frame.setSize(scaledSize(frame.size(), scale_ / ownerScale));
        const QMargins m = frameMargins(this);
        frame.setWidth(std::max(frame.width(), minimumClientWidth() + m.left() + m.right()));
        placeFrame(this, fittedToScreen(frame));
    } else {
        resize(fitIntoArea(QRect(QPoint(0, 0), size()), availableAreaFor(geometry())).size());
    }
    show();
    laidOut_ = true;
    layOut();
    finder::startSearch(state_, gate_);
}

void FinderWindow::layOut() {
    if (!laidOut_)
        return;
    const int w = unscaled(width(), scale_);
    const int h = unscaled(height(), scale_);
    list_->setGeometry(scaledRect(QRect(3, 3, w - 6, h - 28), scale_));
    queueBox_->setGeometry(scaledRect(QRect(3, h - 22, w - 6, 19), scale_));
    update();
}

void FinderWindow::addResult(const std::string& fileText, const std::string& address,
                             const std::string& port, const std::string& login,
                             const std::string& password) {
    appendResult(finder::makeFinderResult(fileText, address, port, login, password));
}

void FinderWindow::appendResult(finder::FinderResult result) {
    auto* item = new QTreeWidgetItem;
    item->setText(0, toQt(result.displayName));
    item->setText(1, toQt(finder::addressColumnText(result)));
    item->setData(0, Qt::UserRole, static_cast<qulonglong>(results_.size()));
    results_.push_back(std::make_unique<finder::FinderResult>(std::move(result)));
    list_->addTopLevelItem(item);
}

void FinderWindow::onListClicked() {
    for (int i = 0; i < list_->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = list_->topLevelItem(i);
        if (!item->isSelected())
            continue;
        const auto index = item->data(0, Qt::UserRole).toULongLong();
        if (index >= results_.size())
            return;
        const finder::FinderResult& r = *results_[index];
        host_.fillSiteFields("Search: " + state_->query, r.address, r.port, r.login, r.password,
                             "");
        return;
    }
}

void FinderWindow::closeEvent(QCloseEvent* event) {
    // The worker uses the window until its search has ended.
    if (state_->searching.load() && started_) {
        event->ignore();
        return;
    }
    laidOut_ = false;
    event->accept();
}

void FinderWindow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layOut();
}

void FinderWindow::keyPressEvent(QKeyEvent* event) {
    // Enter and Escape do nothing here.
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
        event->accept();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

} // namespace tw::ui
