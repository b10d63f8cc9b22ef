#include "copy_binary.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace velmora::ingest {

namespace {

// PostgreSQL's epoch for times, 2000-01-01T00:00:00Z, in milliseconds since 1970.
constexpr std::int64_t kPostgresEpochMs = 946684800000;
// The type of the elements of a real[] (float4).
constexpr std::uint32_t kFloat4Oid = 700;

// Big-endian integers, as the format has them.
void Put32(std::string& out, std::uint32_t value) {
  const char bytes[4] = {static_cast<char>(value >> 24), static_cast<char>(value >> 16),
                         static_cast<char>(value >> 8), static_cast<char>(value)};
  out.append(bytes, 4);
}

void Put16(std::string& out, std::uint16_t value) {
  const char bytes[2] = {static_cast<char>(value >> 8), static_cast<char>(value)};
  out.append(bytes, 2);
}

void Put64(std::string& out, std::uint64_t value) {
  Put32(out, static_cast<std::uint32_t>(value >> 32));
  Put32(out, static_cast<std::uint32_t>(value));
}

void PutText(std::string& out, const std::string& text) {
  Put32(out, static_cast<std::uint32_t>(text.size()));
  out += text;
}

// A one-dimensional real[] (lower bound 1), or the empty array; each value as the single
// precision number the column holds.
void PutRealArray(std::string& out, const std::vector<double>& values) {
  const bool empty = values.empty();
  Put32(out, static_cast<std::uint32_t>(empty ? 12 : 20 + 8 * values.size()));
  Put32(out, empty ? 0 : 1);  // dimensions
  Put32(out, 0);              // no NULL elements
  Put32(out, kFloat4Oid);
  if (empty) return;
  Put32(out, static_cast<std::uint32_t>(values.size()));
  Put32(out, 1);  // lower bound
  for (const double value : values) {
    Put32(out, 4);
    Put32(out, std::bit_cast<std::uint32_t>(static_cast<float>(value)));
  }
}

}  // namespace

std::string ReadingsCopyBinary(const std::vector<ReadingRow>& rows) {
  std::string out;
  out.reserve(19 + rows.size() * 160 + 2);
  static constexpr char kSignature[] = "PGCOPY\n\377\r\n";
  out.append(kSignature, sizeof kSignature);  // with its closing NUL, as the format has it
  Put32(out, 0);                              // flags
  Put32(out, 0);                              // no header extension
  for (const ReadingRow& r : rows) {
    Put16(out, 7);
    PutText(out, r.station);
    PutText(out, r.device);
    Put32(out, 8);
    Put64(out, static_cast<std::uint64_t>((r.timeMs - kPostgresEpochMs) * 1000));
    PutText(out, r.status);
    PutText(out, r.model);
    PutRealArray(out, r.current);
    if (r.voltage) {
      PutRealArray(out, *r.voltage);
    } else {
      Put32(out, 0xFFFFFFFFu);  // NULL
    }
  }
  Put16(out, 0xFFFFu);  // end of data
  return out;
}

}  // namespace velmora::ingest
