#include "editor/comm_test_text.h"

#include <locale.h>

#include <algorithm>
#include <cstdio>

#include <QCoreApplication>

#include "model/channel_rules.h"
#include "model/device_config.h"

// The texts of the listing, in the window's language.
class CommTestText {
  Q_DECLARE_TR_FUNCTIONS(CommTestText)
};

namespace velmora {

namespace {

#ifndef _WIN32
// The "C" locale, so that values keep their decimal point whatever locale the toolkit took from
// the environment at start-up. (On Windows the toolkit leaves the C library's locale at "C".)
locale_t ClassicLocale() {
  static const locale_t classic = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return classic;
}
#endif

// One line of the listing with its line break, formatted by the C library so that values round
// exactly as printf rounds them, in the "C" locale for this thread while it formats.
template <typename... Args>
QString FormatLine(const QString& format, Args... args) {
  char line[128];
  const QByteArray formatBytes = (format + QStringLiteral("\r\n")).toUtf8();
#ifdef _WIN32
  const int length = std::snprintf(line, sizeof(line), formatBytes.constData(), args...);
#else
  const locale_t previous = uselocale(ClassicLocale());
  const int length = std::snprintf(line, sizeof(line), formatBytes.constData(), args...);
  uselocale(previous);
#endif
  return QString::fromUtf8(line, std::clamp(length, 0, static_cast<int>(sizeof(line)) - 1));
}

}  // namespace

QString FormatCommTestListing(const ModelInfo& model, const DeviceReading& reading) {
  int count = reading.channelCount > 0 ? reading.channelCount : model.channels;
  count = std::min(count, kMaxChannels);

  QString text = CommTestText::tr("通讯正常，已一次读取全部通道：") + QStringLiteral("\r\n");
  for (int number = 1; number <= count; ++number) {
    const int index = number - 1;
    const bool withCurrent = ChannelHasCurrent(model.layoutKind, index);
    const bool withVoltage = ChannelHasVoltage(model.layoutKind, index);
    const double current = reading.current[index];
    const double voltage = reading.voltage[index];
    if (withCurrent && withVoltage) {
      text += FormatLine(CommTestText::tr("通道%02d  电流=%06.2fA  电压=%05.1fV"), number, current, voltage);
    } else if (withCurrent) {
      text += FormatLine(CommTestText::tr("通道%02d  电流=%06.2fA"), number, current);
    } else if (withVoltage) {
      text += FormatLine(CommTestText::tr("通道%02d  电压=%05.1fV"), number, voltage);
    }
  }
  return text;
}

}  // namespace velmora
