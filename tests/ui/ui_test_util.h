#pragma once
// Helpers every widget test uses: waiting on the event loop and answering message boxes.
#include <QAbstractButton>
#include <QApplication>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QTest>
#include <QTimer>
#include <functional>

namespace tw::test {

// Spins the event loop until `done` holds or `ms` pass. Generous by default: a loaded machine
// may take seconds where an idle one takes milliseconds; only a failing test waits that long.
inline bool waitFor(const std::function<bool()>& done, int ms = 30000) {
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        QTest::qWait(2);
    }
    return true;
}

// The modal message box on screen when it bears `caption`, else null.
inline QMessageBox* openBoxCaptioned(const QString& caption) {
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    return box && box->isVisible() && box->windowTitle() == caption ? box : nullptr;
}

// The button of `box` whose text is `text`, else null.
inline QAbstractButton* buttonNamed(QMessageBox* box, const QString& text) {
    for (QAbstractButton* b : box->buttons())
        if (b->text() == text)
            return b;
    return nullptr;
}

// Answers every modal message box with `answer` while it lives, recording what the last showed.
class BoxAnswerer {
public:
    explicit BoxAnswerer(QMessageBox::StandardButton answer) {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this, answer] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            ++count;
            caption = box->windowTitle();
            text = box->text();
            icon = box->icon();
            buttons = box->standardButtons();
            parent = box->parentWidget();
            box->button(answer)->click();
        });
        timer_.start();
    }
    int count = 0;
    QString caption, text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QWidget* parent = nullptr;

private:
    QTimer timer_;
};

} // namespace tw::test
