#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "report/report_data.h"

namespace velmora::report {

struct ReportRequest {
  ReportPeriod period;
  std::vector<std::string> deviceIds;  // empty: every device configured during the period
  std::string station;
  std::string title;       // the plant or company ([Report] Title)
  std::int64_t nowMs = 0;  // bounds what is still going on (acquisition, an offline device, an alarm)
};

// Computes the figures of a period from the history database at path (opened read-only, never
// created): availability from the acquisition runs and the devices' online/offline events,
// offline periods and limit times from the alarm journal, values from the minute aggregates.
// False with a Chinese message when the database cannot be read or a device has no history.
bool BuildReport(const std::string& databasePath, const ReportRequest& request, Report& report,
                 std::string& message);

}  // namespace velmora::report
