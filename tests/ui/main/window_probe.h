#pragma once

// What the main window's tests read off the window, and the device most of them poll.

#include <QListWidget>
#include <QStringList>

#include <string>

#include "main/velmora_dlg.h"
#include "model/device_config.h"

namespace velmora::test {

// The log's lines, oldest first, without their "[HH:MM:SS] " stamp.
inline QStringList LogTexts(const CVelmoraDlg& window) {
  QStringList texts;
  const auto* log = window.findChild<QListWidget*>("log");
  for (int i = 0; i < log->count(); ++i) texts << log->item(i)->text().mid(11);
  return texts;
}

// A four-channel current and voltage module (QX-4CV-R1) on a loopback endpoint, read every 100 ms.
inline DeviceConfig TcpDevice(const std::string& id, int port) {
  DeviceConfig d;
  d.Id = id;
  d.Name = "进线柜";
  d.Model = 11;  // QX-4CV-R1
  d.Interface = kInterfaceEthernet;
  d.Ip = "127.0.0.1";
  d.TcpPort = port;
  d.Slave = 1;
  d.Interval = 100;
  return d;
}

}  // namespace velmora::test
