#pragma once
// The name prompt the connection window uses for Rename and MakeDir (the shared
// NamePromptDialog).
#include <QString>
#include <string>

class QWidget;

namespace tw::ui {

// Modal; true when confirmed with the OK button. `text` is the initial and the edited text.
bool promptForName(QWidget* parent, const QString& title, const QString& prompt,
                   const QString& okCaption, std::string& text);

} // namespace tw::ui
