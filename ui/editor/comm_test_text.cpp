#include "editor/comm_test_text.h"

#include <algorithm>

#include "model/channel_rules.h"
#include "model/device_config.h"

namespace velmora {

QString FormatCommTestListing(const ModelInfo& model, const DeviceReading& reading) {
  int count = reading.channelCount > 0 ? reading.channelCount : model.channels;
  count = std::min(count, kMaxChannels);

  QString text = QStringLiteral("通讯正常，已一次读取全部通道：\r\n");
  for (int number = 1; number <= count; ++number) {
    const int index = number - 1;
    const bool withCurrent = ChannelHasCurrent(model.layoutKind, index);
    const bool withVoltage = ChannelHasVoltage(model.layoutKind, index);
    const double current = reading.current[index];
    const double voltage = reading.voltage[index];
    if (withCurrent && withVoltage) {
      text += QString::asprintf("通道%02d  电流=%06.2fA  电压=%05.1fV\r\n", number, current, voltage);
    } else if (withCurrent) {
      text += QString::asprintf("通道%02d  电流=%06.2fA\r\n", number, current);
    } else if (withVoltage) {
      text += QString::asprintf("通道%02d  电压=%05.1fV\r\n", number, voltage);
    }
  }
  return text;
}

}  // namespace velmora
