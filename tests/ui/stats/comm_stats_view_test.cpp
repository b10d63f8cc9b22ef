// The communication statistics view of the real main window against simulated modules that
// misbehave on a fixed schedule: every third reply of one module has a bad CRC, every second one of
// another is an exception, every fourth request to a third goes unanswered. The counts in the view
// are exactly those of the schedule; Start begins them anew; the export holds the view.

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTest>

#include "config/config_store.h"
#include "main/station_views.h"
#include "main/velmora_dlg.h"
#include "platform/com_ports.h"
#include "stats/comm_stats_window.h"
#include "support/simulator_process.h"
#include "support/temp_dir.h"

using namespace velmora;
using velmora::test::SimulatorProcess;
using velmora::test::TempDir;

namespace {

constexpr int kWait = 30000;

DeviceConfig RtuDevice(const char* id, const char* name, int unit) {
  DeviceConfig d;
  d.Id = id;
  d.Name = name;
  d.Model = 3;  // QX-8C-R1
  d.Interface = kInterfaceRs485;
  d.ComPort = 3;
  d.Slave = unit;
  d.Interval = 80;
  return d;
}

// The view's row of a device: header text -> cell text.
std::map<QString, QString> RowOf(QTableWidget* table, const QString& id) {
  std::map<QString, QString> cells;
  for (int r = 0; r < table->rowCount(); ++r) {
    if (table->item(r, 0)->text() != id) continue;
    for (int c = 0; c < table->columnCount(); ++c) {
      cells[table->horizontalHeaderItem(c)->text()] = table->item(r, c)->text();
    }
  }
  return cells;
}

}  // namespace

class CommStatsViewTest : public QObject {
  Q_OBJECT

 private slots:
  void CountsFollowTheSimulatorsFaultSchedule() {
    TempDir dir;
    SetDeviceDirectory(dir.path());
    SimulatorProcess sim({"--pty", "--alias", dir.File("COM3"), "--unit", "1:QX-8C-R1:fault=bad-crc/3", "--unit",
                          "2:QX-8C-R1:fault=exception:2/2", "--unit", "3:QX-8C-R1:fault=silent/4"});
    const std::string config = dir.File("Velmora.ini");
    StationSettings settings;
    settings.history.enabled = false;
    DeviceConfig off = RtuDevice("D4", "停用回路", 4);
    off.Enabled = 0;
    QVERIFY(SaveConfiguration(config,
                              {RtuDevice("D1", "水泵房", 1), RtuDevice("D2", "照明", 2), RtuDevice("D3", "备用", 3), off},
                              settings));

    CVelmoraDlg window(config);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.findChild<QPushButton*>("statisticsButton")->click();
    CommStatsWindow* view = window.Views().Statistics();
    QVERIFY(view != nullptr && view->isVisible());
    QCOMPARE(view->findChild<QLabel*>("sinceLabel")->text(), QString("尚未启动采集"));
    QCOMPARE(RowOf(view->Table(), "D1")["请求"], QString("--"));

    window.StartCommand();
    const auto requests = [&window](const char* id) {
      const DeviceCommStats* s = window.Views().Stats().Find(id);
      return s == nullptr ? 0u : s->requests;
    };
    QTRY_VERIFY_WITH_TIMEOUT(requests("D3") >= 8, kWait);
    window.StopCommand();
    view->Refresh();
    QVERIFY(view->findChild<QLabel*>("sinceLabel")->text().contains("已停止"));

    struct Expectation {
      const char* id;
      int period;
      const char* column;  // where the failures count
    };
    for (const Expectation& e : {Expectation{"D1", 3, "CRC/帧错误"}, Expectation{"D2", 2, "异常应答"},
                                 Expectation{"D3", 4, "超时"}}) {
      std::map<QString, QString> row = RowOf(view->Table(), e.id);
      const int n = row["请求"].toInt();
      QVERIFY2(n >= 8, e.id);
      const int failures = n / e.period;
      QCOMPARE(row["成功"], QString::number(n - failures));
      for (const char* column : {"超时", "CRC/帧错误", "异常应答", "链路故障", "其他", "重连"}) {
        QCOMPARE(row[column], QString::number(QString(column) == e.column ? failures : 0));
      }
      QCOMPARE(row["可用率(%)"], QString::number(100.0 * (n - failures) / n, 'f', 1));
      // Response times in milliseconds with one decimal, the longest at least the mean.
      QVERIFY(row["最近响应(ms)"].contains('.'));
      QVERIFY(row["最大响应(ms)"].toDouble() >= row["平均响应(ms)"].toDouble());
    }
    QCOMPARE(RowOf(view->Table(), "D4")["请求"], QString("停用"));
    QCOMPARE(RowOf(view->Table(), "D1")["地址"], QString("COM3 #1"));

    // The export is the view.
    const QString path = QString::fromStdString(dir.File("stats.csv"));
    QString error;
    QVERIFY2(view->ExportCsv(path, error), qPrintable(error));
    QFile csv(path);
    QVERIFY(csv.open(QIODevice::ReadOnly));
    const QStringList lines = QString::fromUtf8(csv.readAll()).remove(QChar(0xFEFF)).split("\r\n", Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 5);
    QCOMPARE(lines[0], QString("设备ID,设备名称,地址,请求,成功,超时,CRC/帧错误,异常应答,链路故障,其他,重连,"
                               "最近响应(ms),平均响应(ms),最大响应(ms),可用率(%)"));
    std::map<QString, QString> d1 = RowOf(view->Table(), "D1");
    QVERIFY2(lines[1].startsWith("D1,水泵房,COM3 #1," + d1["请求"] + "," + d1["成功"] + ",0," + d1["CRC/帧错误"] + ","),
             qPrintable(lines[1]));

    // A new Start counts from zero again.
    const std::uint64_t before = window.Views().Stats().Find("D1")->requests;
    window.StartCommand();
    QVERIFY(window.Views().Stats().Find("D1")->requests < before);
    window.StopCommand();
  }
};

QTEST_MAIN(CommStatsViewTest)
#include "comm_stats_view_test.moc"
