#include "editor/comm_test_text.h"

#include <locale.h>

#include <algorithm>
#include <cstdio>

#include "model/channel_rules.h"
#include "model/device_config.h"

namespace velmora {
namespace {

// The "C" locale, so that values keep their decimal point whatever locale the toolkit took from
// the environment at start-up.
locale_t ClassicLocale() {
  static const locale_t classic = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return classic;
}

// One line of the listing, formatted by the C library so that values round exactly as printf
// rounds them, in the "C" locale for this thread while it formats.
template <typename... Args>
QString FormatLine(const char* format, Args... args) {
  char line[128];
  const locale_t previous = uselocale(ClassicLocale());
  const int length = std::snprintf(line, sizeof(line), format, args...);
  uselocale(previous);
  return QString::fromUtf8(line, std::clamp(length, 0, static_cast<int>(sizeof(line)) - 1));
}

}  // namespace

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
      text += FormatLine("通道%02d  电流=%06.2fA  电压=%05.1fV\r\n", number, current, voltage);
    } else if (withCurrent) {
      text += FormatLine("通道%02d  电流=%06.2fA\r\n", number, current);
    } else if (withVoltage) {
      text += FormatLine("通道%02d  电压=%05.1fV\r\n", number, voltage);
    }
  }
  return text;
}

}  // namespace velmora
