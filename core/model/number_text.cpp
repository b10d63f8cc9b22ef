/*
 * Writes doubles as text with std::to_chars, which ignores the locale, by appending to a caller's
 * string. A value that is not finite, or a conversion that fails, gives "--".
 */
#include "number_text.h"

#include <array>
#include <charconv>
#include <cmath>

namespace velmora {

namespace {

constexpr const char* kNotFinite = "--";

}  // namespace

void AppendFixed(std::string& out, double value, int decimals) {
  if (!std::isfinite(value)) {
    out += kNotFinite;
    return;
  }
  // Fixed notation of a value near 1e308 needs about 309 digits plus the decimals. A decimals
  // count too large for the buffer makes to_chars fail, which gives "--".
  std::array<char, 400> text{};  // room for the largest double written out in full
  const auto result = std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed, decimals);
  if (result.ec != std::errc()) {
    out += kNotFinite;
    return;
  }
  out.append(text.data(), result.ptr);
}

void AppendShortest(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += kNotFinite;
    return;
  }
  std::array<char, 64> text{};
  // Without a precision, to_chars writes the shortest form that reads back as the same value.
  const auto result = std::to_chars(text.data(), text.data() + text.size(), value);
  if (result.ec != std::errc()) {
    out += kNotFinite;
    return;
  }
  out.append(text.data(), result.ptr);
}

std::string FixedText(double value, int decimals) {
  std::string out;
  AppendFixed(out, value, decimals);
  return out;
}

std::string ShortestText(double value) {
  std::string out;
  AppendShortest(out, value);
  return out;
}

}  // namespace velmora
