// The device editor's 服务单元 field: the unit id under which the station's Modbus server answers
// for the device. Empty follows the device order (shown as the placeholder); a unit another
// device fixes or holds by its place is refused with that device's name.

#include <QLineEdit>

#include "editor_fixture.h"

using namespace velmora;
using namespace velmora::test;

namespace {

constexpr int kServerUnitEdit = 1231;

// An Ethernet device of its own address, so that no COM port and no shared address plays a part.
DeviceConfig Named(const char* id, const char* name, int serverUnit = 0) {
  static int slave = 0;
  DeviceConfig device = MakeDefaultDevice();
  device.Id = id;
  device.Name = name;
  device.Interface = kInterfaceEthernet;
  device.Ip = "127.0.0.1";
  device.Slave = ++slave;
  device.ServerUnit = serverUnit;
  NormaliseDevice(device);
  return device;
}

}  // namespace

class ServerUnitFieldTest : public QObject {
  Q_OBJECT

 private slots:
  void showsTheFixedUnitOrTheOrder() {
    FakeHost host;
    host.devices = {Named("A", "一号"), Named("B", "二号", 9), Named("C", "三号")};
    CDeviceEditDlg first(nullptr, &host, &host.devices[0]);
    QCOMPARE(Edit(first, kServerUnitEdit)->text(), QString());
    QCOMPARE(Edit(first, kServerUnitEdit)->placeholderText(), QStringLiteral("顺序 1"));
    CDeviceEditDlg second(nullptr, &host, &host.devices[1]);
    QCOMPARE(Edit(second, kServerUnitEdit)->text(), QStringLiteral("9"));
    CDeviceEditDlg added(nullptr, &host);
    QCOMPARE(Edit(added, kServerUnitEdit)->placeholderText(), QStringLiteral("顺序 4"));
  }

  void checksTheUnitAgainstTheOtherDevices() {
    FakeHost host;
    host.devices = {Named("A", "一号"), Named("B", "二号", 9), Named("C", "三号")};
    struct Case {
      const char* text;
      const char* message;  // empty: accepted
      int unit;
    };
    const Case cases[] = {
        {"9", "服务单元 9 已由设备 \"二号\" 使用", 0},
        {"3", "服务单元 3 已由设备 \"三号\" 使用", 0},
        {"248", "服务单元应为 1-247，或留空按设备顺序", 0},
        {"0", "服务单元应为 1-247，或留空按设备顺序", 0},
        {"2", "", 2},  // B's place is free: B fixes 9
        {"", "", 0},
        {"120", "", 120},
    };
    for (const Case& c : cases) {
      MessageRecorder recorder;
      CDeviceEditDlg dialog(nullptr, &host, &host.devices[0]);
      Edit(dialog, kServerUnitEdit)->setText(QString::fromUtf8(c.text));
      dialog.accept();
      if (*c.message == '\0') {
        QVERIFY2(recorder.messages.isEmpty(), c.text);
        QCOMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(dialog.device().ServerUnit, c.unit);
      } else {
        QCOMPARE(recorder.messages.size(), 1);
        QCOMPARE(recorder.messages[0].text, QString::fromUtf8(c.message));
        QVERIFY(dialog.result() != QDialog::Accepted);
      }
    }
  }
};

QTEST_MAIN(ServerUnitFieldTest)
#include "server_unit_field_test.moc"
