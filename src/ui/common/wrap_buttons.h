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

    // Where the caption is drawn in a button of that size.
    static QRect textArea(const QSize& size);

protected:
    void paintEvent(QPaintEvent* event) override;
};

class WrapCheckBox : public QCheckBox {
    Q_OBJECT
public:
    using QCheckBox::QCheckBox;

    // Where the caption is drawn in a box of that size, right of the indicator.
    QRect textArea(const QSize& size) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
};

// How both draw their captions.
inline constexpr int kWrapTextFlags = Qt::TextWordWrap | Qt::TextShowMnemonic;

} // namespace tw::ui
