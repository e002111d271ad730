/*
 * Renders numbered SVG resources into pixmaps and gathers them into icons cached for the process.
 * Rendering registers the resources itself, so callers need no set-up call first.
 */
#include "ui/common/icons.h"

#include <QFile>
#include <QHash>
#include <QPainter>
#include <QSvgRenderer>

#include <array>

// Stays outside the namespace because the macro declares a function that must be found at global
// scope.
static void initTidewellResources() { Q_INIT_RESOURCE(resources); }

namespace tw::ui {

void initResources() {
    static const bool done = (initTidewellResources(), true);
    (void)done;
}

QPixmap resourcePixmap(int id, int size) {
    initResources();
    QSvgRenderer renderer(QStringLiteral(":/icons/%1.svg").arg(id));
    QPixmap pixmap(size, size);
    // A new pixmap's contents are undefined; an icon that fails to load thus comes out fully
    // transparent.
    pixmap.fill(Qt::transparent);
    if (renderer.isValid()) {
        QPainter painter(&pixmap);
        renderer.render(&painter);
    }
    return pixmap;
}

QIcon resourceIcon(int id) {
    static QHash<int, QIcon> cache;
    auto it = cache.find(id);
    if (it != cache.end())
        return *it;
    QIcon icon;
    for (int size : {16, 24, 32, 48, 64})
        icon.addPixmap(resourcePixmap(id, size));
    cache.insert(id, icon);
    return icon;
}

const QIcon& statusImage(int index) {
    static const std::array<QIcon, 2> images = {resourceIcon(132), resourceIcon(141)};
    // An index other than the connected one gives the not-connected image, so no value reads
    // outside the array.
    return images[index == kConnectedImage ? 0 : 1];
}

} // namespace tw::ui
