#pragma once

#include <cstdint>
#include <string>

#include "model/device_config.h"
#include "trend/trend_data.h"
#include "trend/trend_plot.h"

namespace velmora {

// The shown part of a trend as CSV text (UTF-8, comma separated, one row per time): the local time
// "yyyy-MM-dd HH:mm:ss.zzz", then one column per selected channel and quantity, or three (mean,
// minimum, maximum) for minute buckets. Only samples in [fromMs, toMs] are written, unreduced;
// a cell without a value at that time stays empty.
std::string TrendCsv(const TrendData& data, const DeviceConfig& device, const TrendSelection& selection,
                     std::int64_t fromMs, std::int64_t toMs);

}  // namespace velmora
