#include "ui/connection/list_icons.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <array>

namespace tw::ui {
namespace {

QPixmap blank() {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    return pm;
}

QIcon drawConnection(bool connected) {
    QPixmap pm = blank();
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QColor body = connected ? QColor(40, 140, 60) : QColor(150, 150, 150);
    p.setPen(QPen(body.darker(140), 1));
    p.setBrush(body);
    p.drawRect(QRectF(1.5, 2.5, 9, 7));   // screen
    p.drawRect(QRectF(5.5, 9.5, 9, 5));   // far end
    p.setPen(QPen(Qt::white, 1.2));
    p.drawLine(QPointF(3, 6), QPointF(9, 6));
    p.drawLine(QPointF(7, 12), QPointF(13, 12));
    return QIcon(pm);
}

QIcon drawFolder(bool parent) {
    QPixmap pm = blank();
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(150, 110, 20), 1));
    p.setBrush(QColor(240, 200, 80));
    QPainterPath path;
    path.moveTo(1.5, 4.5);
    path.lineTo(6, 4.5);
    path.lineTo(7.5, 6);
    path.lineTo(14.5, 6);
    path.lineTo(14.5, 13.5);
    path.lineTo(1.5, 13.5);
    path.closeSubpath();
    p.drawPath(path);
    if (parent) { // an arrow pointing up
        p.setPen(QPen(QColor(30, 60, 160), 1.6));
        p.drawLine(QPointF(8, 12), QPointF(8, 7.5));
        p.drawLine(QPointF(8, 7.5), QPointF(5.5, 10));
        p.drawLine(QPointF(8, 7.5), QPointF(10.5, 10));
    }
    return QIcon(pm);
}

QIcon drawFile() {
    QPixmap pm = blank();
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(90, 90, 90), 1));
    p.setBrush(Qt::white);
    QPainterPath path;
    path.moveTo(3.5, 1.5);
    path.lineTo(10, 1.5);
    path.lineTo(12.5, 4);
    path.lineTo(12.5, 14.5);
    path.lineTo(3.5, 14.5);
    path.closeSubpath();
    p.drawPath(path);
    p.setPen(QPen(QColor(120, 140, 200), 1));
    for (int y = 6; y <= 12; y += 2)
        p.drawLine(QPointF(5, y), QPointF(11, y));
    return QIcon(pm);
}

QIcon drawDrive() {
    QPixmap pm = blank();
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(70, 70, 70), 1));
    p.setBrush(QColor(200, 200, 205));
    p.drawRoundedRect(QRectF(1.5, 5.5, 13, 6), 1.5, 1.5);
    p.setBrush(QColor(60, 200, 60));
    p.setPen(Qt::NoPen);
    p.drawRect(QRectF(11, 8, 2, 2));
    return QIcon(pm);
}

} // namespace

const QIcon& listIcon(ListIcon which) {
    static const std::array<QIcon, 5> icons = {drawConnection(true), drawFolder(false), drawFile(),
                                               drawDrive(), drawFolder(true)};
    return icons[static_cast<size_t>(which)];
}

const QIcon& connectionRowIcon(bool connected) {
    static const QIcon on = drawConnection(true);
    static const QIcon off = drawConnection(false);
    return connected ? on : off;
}

} // namespace tw::ui
