#pragma once
// Buttons with multi-line captions: the caption wraps at blanks inside the control's fixed
// rectangle ("Hold Xfers", "Send Queue Priority", "Set Remote Upload Dir").
#include <QCheckBox>
#include <QPushButton>

namespace tw::ui {

class WrapPushButton : public QPushButton {
    Q_OBJECT
public:
    using QPushButton::QPushButton;

protected:
    void paintEvent(QPaintEvent* event) override;
};

class WrapCheckBox : public QCheckBox {
    Q_OBJECT
public:
    using QCheckBox::QCheckBox;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
};

} // namespace tw::ui
