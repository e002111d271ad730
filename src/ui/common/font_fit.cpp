/*
 * Shrinks a font by trial until the caller's test accepts it or a lower bound is reached; the
 * result may therefore still not fit.
 */
#include "ui/common/font_fit.h"

namespace tw::ui {

QFont fitFont(QFont font, const std::function<bool(const QFont&)>& fits) {
    while (!fits(font)) {
        // A font sized in pixels reports a point size of -1 and is shrunk by whole pixels instead.
        if (font.pointSizeF() > 0) {
            if (font.pointSizeF() <= 6)
                break;
            font.setPointSizeF(font.pointSizeF() - 0.5);
        } else {
            if (font.pixelSize() <= 8)
                break;
            font.setPixelSize(font.pixelSize() - 1);
        }
    }
    return font;
}

} // namespace tw::ui
