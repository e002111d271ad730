#pragma once
// Tool tips answered when asked: an event filter on QEvent::ToolTip that asks the window for the
// text of the control's id at that moment, so state-dependent texts are right.
#include <QObject>
#include <QString>
#include <functional>

class QWidget;

namespace tw::ui {

class ToolTipFilter : public QObject {
public:
    using TextForId = std::function<QString(int controlId)>;
    ToolTipFilter(QObject* parent, TextForId textForId);

    // Answers tool tips for this control (which must carry a control id).
    void watch(QWidget* control);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    TextForId textForId_;
};

} // namespace tw::ui
