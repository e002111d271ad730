#include "ui/main/global_key_filter.h"

#include "ui/main/site_manager_window.h"

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QPointer>

namespace tw::ui {
namespace {

class GlobalKeys : public QObject {
public:
    explicit GlobalKeys(SiteManagerWindow* main) : QObject(main), main_(main) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress || !watched->isWidgetType())
            return false;
        auto* key = static_cast<QKeyEvent*>(event);
        const QKeySequence pressed(key->keyCombination());
        if (pressed == kHelpTopicsKey) {
            QWidget* over = QApplication::activeModalWidget();
            if (!over)
                over = QApplication::activeWindow();
            // The help viewer is the help already.
            if (!over || over->windowTitle() != QLatin1String(kHelpViewerTitle))
                runHelpTopics(over ? over : main_.data());
            return true;
        }
        if (pressed == kExitKey) {
            // Inside a modal dialog the dialog is answered first; Exit would ask over it.
            if (QApplication::activeModalWidget() || !main_)
                return false;
            main_->requestExit();
            return true;
        }
        return false;
    }

private:
    QPointer<SiteManagerWindow> main_;
};

} // namespace

void installGlobalKeys(SiteManagerWindow* main) {
    qApp->installEventFilter(new GlobalKeys(main));
}

} // namespace tw::ui
