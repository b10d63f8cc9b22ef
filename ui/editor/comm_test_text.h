#pragma once

#include <QString>

#include "modbus/device_reading.h"
#include "model/model_catalogue.h"

namespace velmora {

// The listing shown after a successful communication test: a heading line and one line per
// channel with the quantities the model measures on it, each ending in "\r\n". A reading that
// reports no channels lists the model's channel count.
QString FormatCommTestListing(const ModelInfo& model, const DeviceReading& reading);

}  // namespace velmora
