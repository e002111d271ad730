#pragma once
// The program's message boxes: warning icon, exact texts. Questions offer Yes and No and only
// Yes proceeds; notices offer OK. A null parent means no owner window.
#include <QString>

class QWidget;

namespace tw::ui {

void showNotice(QWidget* parent, const QString& text, const QString& caption);
bool askYesNo(QWidget* parent, const QString& text, const QString& caption);

} // namespace tw::ui
