#pragma once

#include <QIcon>

namespace velmora {

// The application icon of the title bar and the task switcher: a small gauge with three bars.
QIcon MakeAppIcon();

}  // namespace velmora
