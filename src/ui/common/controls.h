#pragma once
// Controls carry the numeric id of their dialog template: a "controlId" property and the object
// name "c<id>", so code, tool tips and tests address them alike.
#include <QString>
#include <QWidget>

class QLineEdit;

namespace tw::ui {

inline constexpr const char* kControlIdProperty = "controlId";

void setControlId(QWidget* control, int id);
int controlIdOf(const QObject* control); // 0 when it has none
QString controlObjectName(int id);

template <typename T = QWidget>
T* findControl(const QWidget* root, int id) {
    return root->findChild<T*>(controlObjectName(id));
}

// Accessible name from a caption such as "&Save" or "Name:": without the mnemonic marker and
// the trailing colon.
QString accessibleNameFromCaption(const QString& caption);

// Limits what the user may type into a line edit, as an edit control's typing limit does: at
// most maxChars characters typed, and with digitsOnly no non-digit typed. Text the program puts
// into the field is not cut; the user may still delete from an over-long text.
void setTypingLimit(QLineEdit* edit, int maxChars, bool digitsOnly = false);

} // namespace tw::ui
