#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace velmora::cli {

// JSON values keep their keys in the order they were set, as the command's output documents them.
using Json = nlohmann::ordered_json;

// A number as JSON: a whole number without a fraction ("0", not "0.0"), otherwise the shortest
// text that reads back as the same number; null for values JSON cannot hold.
Json JsonNumber(double value);

// A JSON array of the first count values.
Json JsonNumbers(const double* values, int count);

// The compact text of a value; bytes that are not UTF-8 become U+FFFD.
std::string JsonText(const Json& value);

}  // namespace velmora::cli
