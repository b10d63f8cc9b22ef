/*
 * Builds the CSV text of the selected channels of one device's trend, with times from fromMs to
 * toMs inclusive. The header gives a time column, then one column per selected channel and
 * quantity the model carries, or three (mean, minimum, maximum) for minute aggregates. Samples are
 * merged into one row per distinct time, and cells without a sample stay empty. Lines end in CRLF.
 */
#include "trend/trend_export.h"

#include <array>
#include <charconv>
#include <map>
#include <optional>
#include <vector>

#include <QCoreApplication>
#include <QDateTime>

#include "common/csv_file.h"

#include "model/channel_rules.h"
#include "model/model_catalogue.h"

namespace velmora {

namespace {

// Three decimals for amperes, one for volts, always with "." (whatever the process locale says).
std::string Number(double value, bool voltage) {
  // 400 characters hold the fixed notation of any double with three decimals; on failure the cell
  // is left empty.
  std::array<char, 400> text{};
  const auto result =
      std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed, voltage ? 1 : 3);
  return result.ec == std::errc() ? std::string(text.data(), result.ptr) : std::string();
}

// A column header: the channel's title with a quantity and its unit, in the window's language.
std::string Header(const char* text, const std::string& title) {
  // The texts are marked with QT_TRANSLATE_NOOP so they can be found, and translated here at run
  // time.
  return CsvField(QCoreApplication::translate("velmora::TrendExport", text).arg(QString::fromStdString(title)).toStdString());
}

}  // namespace

std::string TrendCsv(const TrendData& data, const DeviceConfig& device, const TrendSelection& selection,
                     std::int64_t fromMs, std::int64_t toMs) {
  struct Column {
    int channel;
    TrendQuantity quantity;
  };
  const int kind = FindModelById(device.Model).layoutKind;
  std::vector<Column> columns;
  std::string header = CsvField(QCoreApplication::translate("velmora::TrendExport", "时间").toStdString());
  for (int ch : selection.channels) {
    // Out-of-range channels are skipped, so Series never indexes past its arrays.
    if (ch < 0 || ch >= kMaxChannels) continue;
    const std::string title = TrendChannelTitle(device, ch).toStdString();
    if (selection.current && ChannelHasCurrent(kind, ch)) {
      columns.push_back({ch, TrendQuantity::Current});
      // For aggregates the headers run mean, minimum, maximum, the same order as the cells written
      // below.
      header += data.aggregated ? "," + Header(QT_TRANSLATE_NOOP("velmora::TrendExport", "%1 电流平均(A)"), title) +
                                      "," + Header(QT_TRANSLATE_NOOP("velmora::TrendExport", "%1 电流最小(A)"), title) +
                                      "," + Header(QT_TRANSLATE_NOOP("velmora::TrendExport", "%1 电流最大(A)"), title)
                                : "," + Header(QT_TRANSLATE_NOOP("velmora::TrendExport", "%1 电流(A)"), title);
    }
    if (selection.voltage && ChannelHasVoltage(kind, ch)) {
      columns.push_back({ch, TrendQuantity::Voltage});
      header += data.aggregated ? "," + Header(QT_TRANSLATE_NOOP("velmora::TrendExport", "%1 电压平均(V)"), title) +
                                      "," + Header(QT_TRANSLATE_NOOP("velmora::TrendExport", "%1 电压最小(V)"), title) +
                                      "," + Header(QT_TRANSLATE_NOOP("velmora::TrendExport", "%1 电压最大(V)"), title)
                                : "," + Header(QT_TRANSLATE_NOOP("velmora::TrendExport", "%1 电压(V)"), title);
    }
  }

  // Rows by time: the channels of one device are read together, so their samples share times.
  std::map<std::int64_t, std::vector<std::optional<TrendSample>>> rows;
  // The map keeps the rows sorted by time and merges columns that share a time; a later sample at
  // the same time in one series replaces the earlier.
  for (std::size_t c = 0; c < columns.size(); ++c) {
    for (const TrendSample& s : data.Series(columns[c].channel, columns[c].quantity)) {
      // Both ends are inclusive, and gaps are never exported.
      if (s.IsGap() || s.timeMs < fromMs || s.timeMs > toMs) continue;
      auto& row = rows[s.timeMs];
      row.resize(columns.size());
      row[c] = s;
    }
  }

  std::string csv = header + "\r\n";
  for (const auto& [timeMs, row] : rows) {
    // QDateTime gives local time here, with milliseconds.
    csv += QDateTime::fromMSecsSinceEpoch(timeMs).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toStdString();
    for (std::size_t c = 0; c < columns.size(); ++c) {
      const bool voltage = columns[c].quantity == TrendQuantity::Voltage;
      const std::optional<TrendSample>& s = c < row.size() ? row[c] : std::nullopt;
      if (data.aggregated) {
        // A missing aggregate leaves three empty cells so the columns stay aligned: with the
        // second of two columns missing the line ends ",1.000,0.900,1.100,,,".
        csv += s ? "," + Number(s->mean, voltage) + "," + Number(s->min, voltage) + "," + Number(s->max, voltage)
                 : std::string(",,,");
      } else {
        // A raw sample's value is written from its mean field.
        csv += s ? "," + Number(s->mean, voltage) : std::string(",");
      }
    }
    csv += "\r\n";
  }
  return csv;
}

}  // namespace velmora
