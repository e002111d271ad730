// Without fonts every glyph renders as the same box and widget tests still pass: make sure real
// glyphs are drawn, and that our icons reach the binary.
#include "ui/common/icons.h"

#include <QApplication>
#include <QFontMetrics>
#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

namespace {

QImage render(const QString& text) {
    QImage image(64, 64, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    QFont font = QApplication::font();
    font.setPixelSize(40);
    painter.setFont(font);
    painter.setPen(Qt::black);
    painter.drawText(image.rect(), Qt::AlignCenter, text);
    return image;
}

int inked(const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += qGray(image.pixel(x, y)) < 128;
    return n;
}

TEST(FontGuard, TextRendersWithRealGlyphs) {
    QFontMetrics metrics(QApplication::font());
    EXPECT_TRUE(metrics.inFont(u'A'));
    const QImage a = render(QStringLiteral("A")), o = render(QStringLiteral("o"));
    EXPECT_GT(inked(a), 20);
    EXPECT_GT(inked(o), 20);
    EXPECT_NE(a, o); // a missing-glyph box would look the same for both
}

TEST(Icons, EmbeddedIconsRender) {
    for (int id : {128, 132, 134, 135, 136, 137, 140, 141}) {
        const QImage image = tw::ui::resourcePixmap(id, 16).toImage();
        int opaque = 0;
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                opaque += qAlpha(image.pixel(x, y)) > 0;
        EXPECT_GT(opaque, 30) << id;
    }
    EXPECT_FALSE(tw::ui::statusImage(tw::ui::kConnectedImage).isNull());
    EXPECT_FALSE(tw::ui::statusImage(tw::ui::kNotConnectedImage).isNull());
}

} // namespace
