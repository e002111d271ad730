#pragma once
// Tool tips answered when asked: an event filter on QEvent::ToolTip that asks the window for the
// text of the control's id at that moment, so state-dependent texts are right. Over a list's
// cell whose text is cut short, the tip shows that text whole instead.
#include <QObject>
#include <QString>
#include <functional>

class QHelpEvent;
class QWidget;

namespace tw::ui {

// `text` as a tool tip shows it literally (escaped where the tip would take it for markup).
QString plainToolTip(const QString& text);

// For a tool tip event on a list's viewport over a cell whose text is cut short: shows that
// text whole and returns true; false (nothing shown) elsewhere.
bool showCutCellTip(QObject* watched, const QHelpEvent* help);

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
