/*
 * Answers tool tip events as they arrive: a cut-off cell under the pointer comes first and its
 * text is shown whole, else the callback is asked with the control's id. A control gets these
 * answers only after watch(), which filters the control and, for an item view, its viewport.
 */
#include "ui/common/tool_tips.h"

#include "ui/common/column_fit.h"
#include "ui/common/controls.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QTextDocument>
#include <QToolTip>
#include <QWidget>

namespace tw::ui {

QString plainToolTip(const QString& text) {
    // A file name or a server's text that reads like markup is shown as it is, not rendered.
    if (!Qt::mightBeRichText(text))
        return text;
    // Rich text folds runs of blanks, so white-space:pre keeps them as they are in the name.
    return QStringLiteral("<p style='white-space:pre'>") + text.toHtmlEscaped() +
           QStringLiteral("</p>");
}

bool showCutCellTip(QObject* watched, const QHelpEvent* help) {
    auto* viewport = qobject_cast<QWidget*>(watched);
    auto* view = viewport ? qobject_cast<QAbstractItemView*>(viewport->parentWidget()) : nullptr;
    // indexAt() takes viewport coordinates, so another child of the view must not pass as one.
    if (!view || view->viewport() != viewport)
        return false;
    const QModelIndex index = view->indexAt(help->pos());
    const QString whole = elidedCellText(view, index);
    if (whole.isEmpty())
        return false;
    QToolTip::showText(help->globalPos(), plainToolTip(whole), viewport, view->visualRect(index));
    return true;
}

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
    // A viewport has no id of its own; its view, one step up, carries it.
    if (control && controlIdOf(control) == 0)
        control = control->parentWidget();
    const int id = controlIdOf(control);
    if (!widget || id == 0)
        return false;
    auto* help = static_cast<QHelpEvent*>(event);
    if (showCutCellTip(watched, help))
        return true;
    const QString text = textForId_(id);
    if (text.isEmpty())
        QToolTip::hideText();
    else
        QToolTip::showText(help->globalPos(), text, widget);
    // Handled even when the text is empty, so the widget's own tip does not appear instead.
    return true;
}

} // namespace tw::ui
