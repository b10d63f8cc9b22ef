#pragma once

#include <QValidator>

namespace velmora {

// Keeps a line edit's text made of whole characters. A line edit cuts what is typed or pasted at
// its length limit in UTF-16 units, which can leave the first half of a character outside the
// Basic Multilingual Plane (an emoji, a rare CJK ideograph) behind; such a half is removed, so a
// character that does not fit is dropped whole, as every other cut of a name does.
class WholeCharacterValidator : public QValidator {
  Q_OBJECT

 public:
  explicit WholeCharacterValidator(QObject* parent) : QValidator(parent) {}

  State validate(QString& input, int& pos) const override;
};

}  // namespace velmora
