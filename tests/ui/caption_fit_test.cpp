// The factor by which tabled rectangles grow to hold their captions: 1 where the font fits, else
// the smallest that fits, and rectangles grown by it exactly as tabled at 1.
#include "ui/common/caption_fit.h"
#include "ui/common/wrap_buttons.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

#include <memory>

namespace tw::ui {
namespace {

TEST(CaptionFit, ScaleIsOneWhereTheFontFitsAndTheSmallestThatFitsElsewhere) {
    struct Case {
        std::unique_ptr<QWidget> control;
        QRect rect;
    };
    std::vector<Case> cases;
    cases.push_back({std::make_unique<QPushButton>(QStringLiteral("Send Queue")), {0, 0, 68, 20}});
    cases.push_back({std::make_unique<QLabel>(QStringLiteral("Default Dir:")), {0, 0, 60, 16}});
    cases.push_back(
        {std::make_unique<WrapCheckBox>(QStringLiteral("Send Queue Priority")), {0, 0, 58, 42}});
    for (Case& c : cases) {
        const std::string name = c.control->metaObject()->className();
        QFont small = QApplication::font();
        small.setPixelSize(9); // the font the tables were drawn for
        c.control->setFont(small);
        EXPECT_EQ(captionScale({{c.control.get(), c.rect}}), 1.0) << name;

        QFont large = small;
        large.setPixelSize(20);
        c.control->setFont(large);
        EXPECT_FALSE(captionFits(c.control.get(), c.rect.size())) << name;
        const double scale = captionScale({{c.control.get(), c.rect}});
        EXPECT_GT(scale, 1.0) << name;
        EXPECT_TRUE(captionFits(c.control.get(), scaledRect(c.rect, scale).size())) << name;
        EXPECT_FALSE(captionFits(c.control.get(), scaledRect(c.rect, scale - 1.0 / 32).size()))
            << name << ": not the smallest";
    }
    // Several controls: the one that needs most decides.
    QPushButton narrow(QStringLiteral("MakeDir")), wide(QStringLiteral("Recv Queue"));
    QFont large = QApplication::font();
    large.setPixelSize(20);
    narrow.setFont(large);
    wide.setFont(large);
    const double both = captionScale({{&narrow, {0, 0, 50, 20}}, {&wide, {0, 0, 68, 20}}});
    EXPECT_EQ(both, std::max(captionScale({{&narrow, {0, 0, 50, 20}}}),
                             captionScale({{&wide, {0, 0, 68, 20}}})));
}

TEST(CaptionFit, ScaledRectanglesKeepTheTableAtOneAndItsProportionsElsewhere) {
    EXPECT_EQ(scaledRect(QRect(3, 45, 561, -7), 1.0), QRect(3, 45, 561, -7));
    EXPECT_EQ(scaledRect(QRect(10, 20, 30, 40), 1.5), QRect(15, 30, 45, 60));
    // Neighbours stay neighbours: edges are scaled, not sizes.
    const QRect left = scaledRect(QRect(3, 0, 65, 20), 1.3),
                right = scaledRect(QRect(68, 0, 50, 20), 1.3);
    EXPECT_EQ(left.x() + left.width(), right.x());
    EXPECT_EQ(unscaled(600, 1.0), 600);
    EXPECT_EQ(unscaled(601, 1.5), 400);
}

} // namespace
} // namespace tw::ui
