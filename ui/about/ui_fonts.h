#pragma once

#include <QFont>

namespace velmora {

// The face every window of the program uses, with CJK fallbacks for systems that do not ship
// "Microsoft YaHei".
QFont VelmoraFont(double pointSize, int weight = QFont::Normal);

}  // namespace velmora
