#pragma once

#include <string>

#include "config/station_settings.h"

namespace velmora {

// The one-shot connection test of the settings dialog: checks the [Mqtt] settings as the publisher
// would, connects with them (under the client id with "-test" appended, so a running station is
// not pushed off the broker), waits up to timeoutMs for the broker's answer and disconnects.
// True with "已连接到 MQTT 服务器 ..." or false with the reason, in Chinese. Blocks: run it off
// the window's thread.
bool TestBrokerConnection(const MqttSettings& mqtt, const std::string& configPath, int timeoutMs,
                          std::string& message);

}  // namespace velmora
