#pragma once

#include <QIcon>

namespace velmora {

// The application icon of the title bar and the task switcher: the meter and wave of
// packaging/icons/velmora.svg, from its PNG renderings built into the program (the same files
// the package installs in the hicolor theme).
QIcon MakeAppIcon();

}  // namespace velmora
