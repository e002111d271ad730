#pragma once
// The images shared by the remote and the upload listing (the program's icon resources).
#include <QIcon>

namespace tw::ui {

enum class ListIcon : int { Connection = 0, Directory = 1, File = 2, Drive = 3, Parent = 4 };

const QIcon& listIcon(ListIcon which);
// The connections-list row image: connected (0) or not connected (1).
const QIcon& connectionRowIcon(bool connected);

} // namespace tw::ui
