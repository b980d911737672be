#pragma once
// The program's own icon: the window's, the taskbar's and every box's without an
// icon of its own. The desktop entry shows the same picture, installed into the
// icon theme under the name ProgramIconName.

#include <QIcon>

inline constexpr const char* ProgramIconName = "zr7v-configurator";

// All the icon's rendered sizes, so that each place picks the one drawn for it.
QIcon ProgramIcon();
