#pragma once
// A connection window for tests: a Connection with the given site, a connections list holding
// the window's row (the main window's ConnectionRows on a list of its own), the window
// initialised and shown, placed over `owner` when one is given.
#include "engine/connection.h"
#include "ui/common/app_state.h"
#include "ui/connection/connection_window.h"
#include "ui/connection/listing_view.h"
#include "ui/main/connection_rows.h"
#include "ui_test_util.h"
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

namespace tw::test {

// The name texts of a listing's rows, in order.
inline std::vector<std::string> names(const ui::ListingView* view) {
    std::vector<std::string> out;
    for (const auto& r : view->listing().rows())
        out.push_back(r.name);
    return out;
}

// The index of the row with that name text, or -1.
inline int rowOf(const ui::ListingView* view, const std::string& name) {
    const auto& rows = view->listing().rows();
    for (size_t i = 0; i < rows.size(); ++i)
        if (rows[i].name == name)
            return static_cast<int>(i);
    return -1;
}

// Answers the next modal box with `button` and records its caption and text. Until armed it
// guards: a box that comes unasked is answered No and recorded (a test then sees `seen` rather
// than hanging). Looks for the box for 30 s at most and never outlives the test's scope.
struct ModalAnswer {
    QString caption, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QWidget* parent = nullptr;
    bool yesNo = false;
    bool seen = false;

    ModalAnswer() = default;
    ModalAnswer(const ModalAnswer&) = delete;
    ModalAnswer& operator=(const ModalAnswer&) = delete;
    ~ModalAnswer() { *alive_ = false; }

    void arm(QMessageBox::StandardButton button) { poll(button, 10, 3000); }
    // Watches for a box that must not come, answering it No should it come.
    void guard() { poll(QMessageBox::No, 10, 3000); }

private:
    void poll(QMessageBox::StandardButton button, int everyMs, int tries) {
        std::shared_ptr<bool> alive = alive_;
        QTimer::singleShot(everyMs, [this, alive, button, everyMs, tries] {
            if (!*alive || seen)
                return;
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) {
                if (tries > 1)
                    poll(button, everyMs, tries - 1);
                return;
            }
            caption = box->windowTitle();
            text = box->text();
            icon = box->icon();
            parent = box->parentWidget();
            yesNo = box->standardButtons() == (QMessageBox::Yes | QMessageBox::No);
            seen = true;
            if (QAbstractButton* b = box->button(button))
                b->click();
            else
                box->reject();
        });
    }
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

struct SiteFields {
    std::string name = "Test Site";
    std::string address = "127.0.0.1";
    std::string port = "1"; // nothing listens: the connect fails at once
    std::string login = "user";
    std::string password = "secret";
    std::string defaultDir;
};

class WindowHarness {
public:
    explicit WindowHarness(const SiteFields& site = {}, const std::string& uploadDir = "/tmp/",
                           const std::string& attempts = "1", QWidget* owner = nullptr) {
        ui::AppState& app = ui::appState();
        list_ = std::make_unique<QTreeWidget>();
        list_->setColumnCount(2);
        rows_ = new ui::ConnectionRows(list_.get());
        {
            std::lock_guard lock(app.settingsMutex);
            app.settings.connectAttempts = attempts;
        }
        connection = std::make_shared<engine::Connection>();
        connection->name = site.name;
        connection->address = site.address;
        connection->port = site.port;
        connection->login = site.login;
        connection->password = site.password;
        connection->defaultDir = site.defaultDir;
        connection->connectionNumber = app.nextConnectionNumber++;
        connection->setUploadSourceDir(uploadDir);
        window = new ui::ConnectionWindow(connection, owner);
        rows_->add(window, QString::fromStdString(site.name));
        window->initialise();
        if (!QTest::qWaitForWindowExposed(window))
            ADD_FAILURE() << "window not exposed";
    }
    ~WindowHarness() { destroyWindow(); }
    // Destroys the window at once (workers may still run; the bridge makes that safe).
    void destroyWindow() {
        delete window.data();
        QCoreApplication::processEvents();
    }
    bool idle(int ms = 10000) {
        return waitFor([&] { return connection->getState() == engine::ConnectionState::Idle; }, ms);
    }
    QString rowStatus() const {
        return list_->topLevelItemCount() ? list_->topLevelItem(0)->text(1) : QString();
    }
    QTreeWidget* list() const { return list_.get(); }
    ui::ConnectionRows& rows() const { return *rows_; }

    std::shared_ptr<engine::Connection> connection;
    QPointer<ui::ConnectionWindow> window;

private:
    std::unique_ptr<QTreeWidget> list_;
    ui::ConnectionRows* rows_ = nullptr; // a child of list_
};

template <typename T = QWidget> T* ctl(ui::ConnectionWindow* w, int id) {
    return qobject_cast<T*>(w->control(id));
}

} // namespace tw::test
