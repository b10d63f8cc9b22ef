#include "acquisition/serial_bus_worker.h"

#include <string>

#include "modbus/device_read.h"
#include "modbus/device_reading.h"

namespace velmora {

namespace {

constexpr int kGarbledReadsBeforeReopen = 3;
constexpr int kOpenRetryMs = 2000;
constexpr int kReopenPauseMs = 300;

}  // namespace

void SerialBusWorkerLoop(SessionState& state, BusGroup& group) {
  PostLogLine(state, FormatText("RS485 COM%d 已启动，共 %d 台设备", group.comPort,
                                static_cast<int>(group.devices.size())));

  // After a reopen the pass goes on with the device after the one that failed, so devices behind
  // a run of garbled answers are read too.
  std::size_t resumeAt = 0;

  while (state.IsRunning()) {
    SerialLink link;
    std::string message;
    if (!OpenSerialPort(group.comPort, group.baud, group.parity, group.stopBits, link, message)) {
      PostLinkUnavailable(state, group, message);
      PauseWhileRunning(state, kOpenRetryMs);
      continue;
    }

    if (!PublishLink(state, group.serial, link)) {
      CloseSerialPort(link);
      break;
    }

    int garbledReads = 0;
    while (state.IsRunning()) {
      if (!HoldsLink(state, group.serial, link)) break;  // the stop path has taken the port

      bool reopen = false;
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
        if (ReadDevice(device, link, TcpLink{}, false, reading, readMessage, &linkError, &frameError)) {
          PostDeviceUpdate(state, device, &reading, UpdateStatus::Ok, "正常");
          garbledReads = 0;
        } else {
          PostDeviceUpdate(state, device, nullptr, UpdateStatus::ReadFailed, readMessage);
          reopen = linkError;
          if (frameError) {
            if (++garbledReads >= kGarbledReadsBeforeReopen) reopen = true;
          } else {
            garbledReads = 0;  // a silent device or an exception response breaks a run of garbled frames
          }
        }

        if (reopen) {
          if (garbledReads >= kGarbledReadsBeforeReopen) {
            PostLogLine(state, FormatText("RS485 COM%d 连续出现特征或长度异常，正在关闭并重新打开", group.comPort));
          } else {
            PostLogLine(state, FormatText("RS485 COM%d 串口异常，正在关闭并重新打开", group.comPort));
          }
          resumeAt = (i + 1) % group.devices.size();
          break;
        }
        PauseWhileRunning(state, PollIntervalMs(device));
      }
      if (reopen || !anyRead) break;
    }

    // Close the port unless the stop path has already taken it (and closed it).
    if (TakeBackLink(state, group.serial, link)) {
      CloseSerialPort(link);
    } else {
      link.Reset();
    }

    if (state.IsRunning()) PauseWhileRunning(state, kReopenPauseMs);
  }
}

}  // namespace velmora
