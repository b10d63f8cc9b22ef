#pragma once

#include <cstdint>

#include <QString>

class QWidget;

namespace velmora {

// Asks for a time range, starting from [fromMs, toMs) (UTC ms, shown in local time). False when
// the operator cancels or gives an end that is not after the start (then told so in a message
// box with the given title); the range is changed only when true.
bool AskTimeRange(QWidget* parent, const QString& messageTitle, std::int64_t& fromMs, std::int64_t& toMs);

}  // namespace velmora
