#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "history/history_reader.h"

namespace velmora::cli {

enum class OutputFormat { Text, Csv, Json };

// Writes the history command's listings to a stream; each returns the exit status (0, or 1 when
// the database could not be read, with the message on stderr).
int WriteDevices(const history::HistoryReader& reader, OutputFormat format, std::FILE* out);
int WriteReadings(const history::HistoryReader& reader, const history::RecordedDevice& device, std::int64_t fromMs,
                  std::int64_t toMs, OutputFormat format, std::FILE* out);
// Minute aggregates combined into buckets of everyMs (a whole number of minutes, or of days from
// a day up), aligned to the local clock (TZ): a day runs from local midnight to local midnight.
int WriteAggregates(const history::HistoryReader& reader, const history::RecordedDevice& device, std::int64_t fromMs,
                    std::int64_t toMs, std::int64_t everyMs, OutputFormat format, std::FILE* out);
int WriteEvents(const history::HistoryReader& reader, const history::EventFilter& filter, OutputFormat format,
                std::FILE* out);

// A CSV field with RFC 4180 quoting: quoted when it holds a comma, a quote or a line break.
std::string CsvField(const std::string& text);
// A number as CSV text: the shortest text that reads back as the same number, "." as decimal
// point; empty for a value that was not measured.
std::string CsvNumber(double value);

}  // namespace velmora::cli
