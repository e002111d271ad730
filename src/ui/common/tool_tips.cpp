/*
 * Intercepts tool tip events of watched controls and shows the text looked up by control id. A
 * control must have been passed to watch, and needs a nonzero id by the time the event arrives.
 */
#include "ui/common/tool_tips.h"

#include "ui/common/controls.h"

#include <QHelpEvent>
#include <QToolTip>
#include <QWidget>

namespace tw::ui {

ToolTipFilter::ToolTipFilter(QObject* parent, TextForId textForId)
    : QObject(parent), textForId_(std::move(textForId)) {}

void ToolTipFilter::watch(QWidget* control) {
    control->installEventFilter(this);
    // An item view asks for tool tips through its viewport.
    for (QObject* child : control->children())
        if (child->objectName() == QLatin1String("qt_scrollarea_viewport"))
            child->installEventFilter(this);
}

bool ToolTipFilter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::ToolTip)
        return false;
    QWidget* widget = qobject_cast<QWidget*>(watched);
    QWidget* control = widget;
    // A viewport carries no id of its own, so the item view around it supplies one.
    if (control && controlIdOf(control) == 0)
        control = control->parentWidget();
    const int id = controlIdOf(control);
    if (!widget || id == 0)
        return false;
    const QString text = textForId_(id);
    auto* help = static_cast<QHelpEvent*>(event);
    // An empty text also takes down a tip still showing from another control.
    if (text.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(help->globalPos(), text, widget);
    // Consumes the event, so the widget does not go on to show a tip of its own.
    return true;
}

} // namespace tw::ui
