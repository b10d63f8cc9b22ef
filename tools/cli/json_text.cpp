#include "json_text.h"

#include <cmath>
#include <cstdint>

namespace velmora::cli {

namespace {
// Whole numbers up to 2^53 are exact in a double and printed as integers.
constexpr double kLargestExactWhole = 9007199254740992.0;
}  // namespace

Json JsonNumber(double value) {
  if (!std::isfinite(value)) {
    return nullptr;
  }
  if (value == std::trunc(value) && std::fabs(value) <= kLargestExactWhole) {
    return static_cast<std::int64_t>(value);
  }
  return value;
}

Json JsonNumbers(const double* values, int count) {
  Json array = Json::array();
  for (int i = 0; i < count; ++i) {
    array.push_back(JsonNumber(values[i]));
  }
  return array;
}

std::string JsonText(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace velmora::cli
