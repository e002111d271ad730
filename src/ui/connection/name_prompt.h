#pragma once
// The name prompt the connection window uses for Rename and MakeDir. A small stand-in until
// the shared NamePromptDialog exists; callers go through this one function only.
#include <QString>
#include <string>

class QWidget;

namespace tw::ui {

// Modal; true when confirmed with the OK button. `text` is the initial and the edited text.
bool promptForName(QWidget* parent, const QString& title, const QString& prompt,
                   const QString& okCaption, std::string& text);

} // namespace tw::ui
