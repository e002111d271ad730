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

    // The room the caption needs as it is drawn, wrapped: at least its widest word beside the
    // indicator, and at a width the rows it takes there (a plain check box would claim its
    // caption on one line, which this box never draws).
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override;
};

// How both draw their captions.
inline constexpr int kWrapTextFlags = Qt::TextWordWrap | Qt::TextShowMnemonic;

} // namespace tw::ui
