#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "report/report_period.h"

namespace velmora::report {

// The figures of a report. Times are UTC milliseconds; values amperes and volts; a figure that
// has no data (no reading in the period, no limit set) is NaN.

// One stretch during which a device did not answer (the device-offline alarm of the journal),
// cut to the period.
struct OfflinePeriod {
  std::int64_t fromMs = 0;
  std::int64_t toMs = 0;
  bool ongoing = false;  // still offline at the end of the period (or now)
  std::string message;   // the failure that made it go offline

  friend bool operator==(const OfflinePeriod&, const OfflinePeriod&) = default;
};

// One channel alarm of the period (a limit exceeded), cut to the period: from its raise to its
// clearing, or to the last evidence of the run it was raised in when it was never cleared.
struct LimitEvent {
  std::size_t device = 0;  // index into Report::devices
  int channel = 0;         // 0 to 15
  bool voltage = false;    // the quantity: current or voltage
  bool high = false;       // above the high limit, or below the low one
  std::string text;        // "电流超上限" ...
  std::int64_t fromMs = 0;
  std::int64_t toMs = 0;
  bool ongoing = false;
  double peak = 0.0;   // the highest (lowest) value read while it lasted
  double limit = 0.0;  // the limit in force when it was raised

  friend bool operator==(const LimitEvent&, const LimitEvent&) = default;
};

struct DeviceFigures {
  std::string id;
  std::string name;
  std::string modelName;
  int channelCount = 0;
  bool hasVoltage = false;
  std::int64_t runMs = 0;     // acquisition ran
  std::int64_t onlineMs = 0;  // of that, the device answered
  double availability = 0.0;  // onlineMs / runMs (0 to 1); NaN when acquisition did not run
  std::vector<OfflinePeriod> offline;
  std::int64_t downtimeMs = 0;  // the offline periods together
  std::int64_t readings = 0;    // successful readings
  // Failed read attempts; empty when acquisition ran within the period before the history counted
  // them (a database from an older version of the program).
  std::optional<std::int64_t> failures;
  int alarms = 0;  // channel alarms raised in the period

  friend bool operator==(const DeviceFigures&, const DeviceFigures&) = default;
};

// Minimum, mean and maximum of one quantity over the period or one hour.
struct ValueStats {
  double min = 0.0;
  double mean = 0.0;
  double max = 0.0;
  std::int64_t minMs = 0;  // the minute in which the minimum (maximum) was read
  std::int64_t maxMs = 0;
  std::int64_t count = 0;  // readings; 0 means no data (min, mean, max are NaN)

  friend bool operator==(const ValueStats&, const ValueStats&) = default;
};

struct QuantityFigures {
  ValueStats stats;
  double lowLimit = 0.0;  // as configured last; NaN when not set
  double highLimit = 0.0;
  std::int64_t belowMs = 0;        // time below the low limit (its alarms), within the period
  std::int64_t aboveMs = 0;        // time above the high limit
  int alarms = 0;                  // alarms of this quantity raised in the period
  std::vector<ValueStats> hourly;  // day reports: one per hour column
  std::vector<ValueStats> curve;   // one per bucket of Report::curveBounds

  friend bool operator==(const QuantityFigures&, const QuantityFigures&) = default;
};

struct ChannelFigures {
  std::size_t device = 0;  // index into Report::devices
  int channel = 0;         // 0 to 15
  std::string name;        // as configured; empty for the default name
  bool hasCurrent = true;  // the line voltages (AB, BC, CA) of the three-phase model carry none
  QuantityFigures current;
  QuantityFigures voltage;  // devices without voltage: no data

  friend bool operator==(const ChannelFigures&, const ChannelFigures&) = default;
};

struct Report {
  std::string station;
  ReportPeriod period;
  std::string timeZone;
  std::int64_t createdMs = 0;
  std::string title;              // the plant or company, above every page and sheet; empty for none
  std::vector<HourColumn> hours;  // day reports only
  // The buckets of the channels' curves: their starts and, last, the end of the period (hours for
  // a period of up to two days, local days beyond).
  std::vector<std::int64_t> curveBounds;
  std::vector<DeviceFigures> devices;
  std::vector<ChannelFigures> channels;  // by device, then channel
  std::vector<LimitEvent> limitEvents;   // in the order they were raised

  friend bool operator==(const Report&, const Report&) = default;
};

}  // namespace velmora::report
