#include "flat_reading.h"

#include <charconv>
#include <cmath>
#include <cstdint>

#include "publish/iso_time.h"

namespace velmora::ingest {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// A cursor over the payload; every method gives up (false) on anything outside the flat form.
class FlatCursor {
 public:
  explicit FlatCursor(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  void SkipSpace() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }

  bool Take(char c) {
    SkipSpace();
    if (p_ == end_ || *p_ != c) return false;
    ++p_;
    return true;
  }

  bool AtEnd() {
    SkipSpace();
    return p_ == end_;
  }

  // A string without escapes and control characters, taken as it stands; it must be text a
  // column takes and no longer than the full parser allows.
  bool String(std::string_view& out) {
    SkipSpace();
    if (p_ == end_ || *p_ != '"') return false;
    const char* start = ++p_;
    while (p_ < end_ && *p_ != '"') {
      const auto c = static_cast<unsigned char>(*p_);
      if (c < 0x20 || c == '\\') return false;
      ++p_;
    }
    if (p_ == end_) return false;
    out = std::string_view(start, static_cast<std::size_t>(p_ - start));
    ++p_;
    return out.size() <= kMaxTextBytes && IsStorableText(out);
  }

  // A JSON number that fits a real column. Integers become the double of their exact value, as
  // the full parser's integers do; very long ones are left to it.
  bool Number(double& out) {
    SkipSpace();
    const char* start = p_;
    if (p_ < end_ && *p_ == '-') ++p_;
    if (p_ == end_) return false;
    if (*p_ == '0') {
      ++p_;
    } else if (*p_ >= '1' && *p_ <= '9') {
      while (p_ < end_ && IsDigit(*p_)) ++p_;
    } else {
      return false;
    }
    bool integer = true;
    if (p_ < end_ && *p_ == '.') {
      integer = false;
      const char* digits = ++p_;
      while (p_ < end_ && IsDigit(*p_)) ++p_;
      if (p_ == digits) return false;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
      integer = false;
      ++p_;
      if (p_ < end_ && (*p_ == '+' || *p_ == '-')) ++p_;
      const char* digits = p_;
      while (p_ < end_ && IsDigit(*p_)) ++p_;
      if (p_ == digits) return false;
    }
    if (integer) {
      if (p_ - start > 18) return false;
      std::int64_t value = 0;
      if (std::from_chars(start, p_, value).ec != std::errc()) return false;
      out = static_cast<double>(value);
    } else {
      // Out of the range of a double (either way) is left to the full parser.
      if (std::from_chars(start, p_, out).ec != std::errc()) return false;
    }
    return std::isfinite(out) && FitsReal(out);
  }

  bool Numbers(std::vector<double>& out) {
    out.clear();
    if (!Take('[')) return false;
    if (Take(']')) return true;
    do {
      double value = 0.0;
      if (out.size() == kMaxChannelValues || !Number(value)) return false;
      out.push_back(value);
    } while (Take(','));
    return Take(']');
  }

 private:
  const char* p_;
  const char* end_;
};

}  // namespace

bool ReadFlatReading(std::string_view payload, ReadingRow& row) {
  FlatCursor in(payload);
  if (!in.Take('{')) return false;
  bool haveTime = false, haveStatus = false, haveModel = false, haveCurrent = false, haveVoltage = false;
  std::vector<double> voltage;
  do {
    std::string_view key;
    std::string_view text;
    if (!in.String(key) || !in.Take(':')) return false;
    if (key == "t" && !haveTime) {
      if (!in.String(text) || !ParseUtcIsoMs(text, row.timeMs) || row.timeMs < kMinTimeMs ||
          row.timeMs > kMaxTimeMs) {
        return false;
      }
      haveTime = true;
    } else if (key == "status" && !haveStatus) {
      if (!in.String(text) || (text != "Ok" && text != "ReadFailed" && text != "LinkUnavailable"))
        return false;
      row.status = text;
      haveStatus = true;
    } else if (key == "model" && !haveModel) {
      if (!in.String(text)) return false;
      row.model = text;
      haveModel = true;
    } else if (key == "current" && !haveCurrent) {
      if (!in.Numbers(row.current)) return false;
      haveCurrent = true;
    } else if (key == "voltage" && !haveVoltage) {
      if (!in.Numbers(voltage)) return false;
      haveVoltage = true;
    } else {
      return false;
    }
  } while (in.Take(','));
  if (!in.Take('}') || !in.AtEnd() || !haveTime || !haveStatus || !haveModel || !haveCurrent) return false;
  if (haveVoltage) {
    row.voltage = std::move(voltage);
  } else {
    row.voltage.reset();
  }
  return true;
}

}  // namespace velmora::ingest
