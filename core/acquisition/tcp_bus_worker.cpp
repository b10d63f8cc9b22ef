#include "acquisition/tcp_bus_worker.h"

#include <string>

#include "modbus/device_read.h"
#include "modbus/device_reading.h"

namespace velmora {

namespace {

constexpr int kSilentPassesBeforeReconnect = 2;
constexpr int kConnectRetryMs = 2000;
constexpr int kReconnectPauseMs = 300;

}  // namespace

void TcpBusWorkerLoop(SessionState& state, BusGroup& group) {
  const std::string ip = EndpointIp(group.devices.front());
  const int port = group.devices.front().TcpPort;
  const bool sharedEndpoint = group.devices.size() > 1;

  PostLogLine(state, FormatText("TCP %s:%d 已启动，共 %d 台设备", ip.c_str(), port,
                                static_cast<int>(group.devices.size())));

  // After a reconnect the pass goes on with the device after the one that failed, so a unit that
  // breaks the connection does not keep the units behind it from being read.
  std::size_t resumeAt = 0;

  while (state.IsRunning()) {
    TcpLink link;
    std::string message;
    if (!TcpConnect(ip, port, link, message, &state.stopped)) {
      PostLinkUnavailable(state, group, message);
      PauseWhileRunning(state, kConnectRetryMs);
      continue;
    }

    if (!PublishLink(state, group.socket, link)) {
      CloseTcpLink(link);
      break;
    }

    int silentPasses = 0;
    while (state.IsRunning()) {
      if (!HoldsLink(state, group.socket, link)) break;  // the stop path has taken the socket

      bool reconnect = false;
      bool nobodyAnswered = true;
      bool anyRead = false;
      const std::size_t first = resumeAt;
      resumeAt = 0;
      for (std::size_t i = first; i < group.devices.size(); ++i) {
        const DeviceConfig& device = group.devices[i];
        if (!state.IsRunning()) break;
        anyRead = true;

        DeviceReading reading;
        std::string readMessage;
        bool linkError = false;
        bool frameError = false;
        if (ReadDevice(device, SerialLink{}, link, sharedEndpoint, reading, readMessage, &linkError, &frameError)) {
          nobodyAnswered = false;
          silentPasses = 0;
          PostDeviceUpdate(state, device, &reading, UpdateStatus::Ok, "正常");
        } else {
          PostDeviceUpdate(state, device, nullptr, UpdateStatus::ReadFailed, readMessage);
          // No flag: the device did answer (an exception response, a frame for another unit).
          if (!linkError && !frameError) nobodyAnswered = false;
          if (linkError || (frameError && !sharedEndpoint)) {
            if (frameError && !sharedEndpoint) {
              PostLogLine(state, FormatText("TCP %s:%d 帧识别或长度异常，正在断开重连", ip.c_str(), port));
            } else {
              PostLogLine(state, FormatText("TCP %s:%d 连接异常，正在断开重连", ip.c_str(), port));
            }
            reconnect = true;
            resumeAt = (i + 1) % group.devices.size();
            break;
          }
        }
        PauseWhileRunning(state, PollIntervalMs(device));
      }
      if (reconnect || !anyRead) break;

      if (sharedEndpoint && nobodyAnswered && ++silentPasses >= kSilentPassesBeforeReconnect) {
        PostLogLine(state, FormatText("TCP %s:%d 连续整组无应答，正在断开重连", ip.c_str(), port));
        break;
      }
    }

    // Close the socket unless the stop path has already taken it (and shut it down and closed it).
    if (TakeBackLink(state, group.socket, link)) {
      CloseTcpLink(link);
    } else {
      link.Reset();
    }

    if (state.IsRunning()) PauseWhileRunning(state, kReconnectPauseMs);
  }
}

}  // namespace velmora
