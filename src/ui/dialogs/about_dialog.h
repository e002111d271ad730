#pragma once
// The about box: the program's icon, "Tidewell Version 1.0" in an etched frame, and OK.
#include <QDialog>

namespace tw::ui {

class AboutDialog : public QDialog {
    Q_OBJECT
public:
    explicit AboutDialog(QWidget* parent = nullptr);
};

} // namespace tw::ui
