/*
 * Builds the UI font from a list of CJK-capable families tried in order, with the given point size
 * and weight.
 */
#include "about/ui_fonts.h"

#include <QStringList>

namespace velmora {

QFont VelmoraFont(double pointSize, int weight) {
  QFont font;
  font.setFamilies({QStringLiteral("Microsoft YaHei"), QStringLiteral("WenQuanYi Micro Hei"),
                    QStringLiteral("Noto Sans CJK SC")});
  font.setPointSizeF(pointSize);
  font.setWeight(static_cast<QFont::Weight>(weight));
  return font;
}

}  // namespace velmora
