#pragma once
// The program's own icons, drawn as SVG in resources/icons and addressed by their resource
// numbers: 128 program, 132 connection, 134 directory, 135 file, 136 drive, 137 parent
// directory, 140 text reader, 141 not connected, 142 encrypted (closed padlock), 143 in clear
// (open padlock).
#include <QIcon>
#include <QPixmap>

namespace tw::ui {

// Makes the embedded resources (icons, help page) available; safe to call more than once.
void initResources();

QIcon resourceIcon(int id);
QPixmap resourcePixmap(int id, int size);

// The process-wide status images of the connections list: 0 connected (132), 1 not
// connected (141).
enum StatusImage { kConnectedImage = 0, kNotConnectedImage = 1 };
const QIcon& statusImage(int index);

} // namespace tw::ui
