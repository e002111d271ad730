#pragma once
// Shows a remote text file read without saving it: a modeless top-level reader (no parent, so
// it outlives the connection window). `closed` runs on the UI thread when the reader goes.
// A stand-in until the shared text reader window exists.
#include <functional>
#include <string>

class QWidget;

namespace tw::ui {

QWidget* openTextReaderWindow(const std::string& title, const std::string& text,
                              std::function<void()> closed);

} // namespace tw::ui
