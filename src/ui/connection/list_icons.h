#pragma once
// The images shared by the remote and the upload listing, drawn by us at run time.
#include <QIcon>

namespace tw::ui {

enum class ListIcon : int { Connection = 0, Directory = 1, File = 2, Drive = 3, Parent = 4 };

const QIcon& listIcon(ListIcon which);
// The connections-list row icon: connected or not connected.
const QIcon& connectionRowIcon(bool connected);

} // namespace tw::ui
