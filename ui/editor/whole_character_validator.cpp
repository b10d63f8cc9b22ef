/*
 * Removes every lone surrogate and keeps complete pairs, moving the cursor back one for each unit
 * removed before it; the result is always Acceptable.
 */
#include "editor/whole_character_validator.h"

namespace velmora {

QValidator::State WholeCharacterValidator::validate(QString& input, int& pos) const {
  for (int i = 0; i < input.size();) {
    const QChar c = input.at(i);
    if (c.isHighSurrogate() && i + 1 < input.size() && input.at(i + 1).isLowSurrogate()) {
      i += 2;
      continue;
    }
    if (c.isSurrogate()) {
      input.remove(i, 1);
      if (pos > i) --pos;
      continue;
    }
    ++i;
  }
  return Acceptable;
}

}  // namespace velmora
