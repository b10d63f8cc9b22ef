// What the station's views add to the main window, and that they leave its own controls alone: the
// three buttons after the window's own buttons and the reports button where the row has room (never over another control, nor the buttons of the
// row over each other, Settings included, at the smallest and a large size), the trend button
// following the device list, the context menus of both lists with their commands, and the snapshot
// of the realtime list as CSV, stopped and while acquiring from the module simulator.

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QTimer>

#include "button_row.h"
#include "config/config_store.h"
#include "history/history_recorder.h"
#include "main/main_layout.h"
#include "main/realtime_list_model.h"
#include "main/list_texts.h"
#include "main/station_views.h"
#include "main/velmora_dlg.h"
#include "report/report_window.h"
#include "platform/com_ports.h"
#include "stats/comm_stats_window.h"
#include "support/simulator_process.h"
#include "support/temp_dir.h"
#include "trend/trend_window.h"

using namespace velmora;
using velmora::test::SimulatorProcess;
using velmora::test::TempDir;

namespace {

constexpr int kWait = 15000;

DeviceConfig TcpDevice(const char* id, const char* name, int model, int port, int unit) {
  DeviceConfig d;
  d.Id = id;
  d.Name = name;
  d.Model = model;
  d.Interface = kInterfaceEthernet;
  d.Ip = "127.0.0.1";
  d.TcpPort = port;
  d.Slave = unit;
  d.Interval = 100;
  return d;
}

QStringList ReadCsv(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(file.readAll()).remove(QChar(0xFEFF)).split("\r\n", Qt::SkipEmptyParts);
}

// Opens a list's context menu at a point, hands the menu's action texts over and triggers the
// action with the given text (none when empty).
QStringList UseContextMenu(QAbstractItemView* list, const QPoint& at, const QString& choose) {
  QStringList texts;
  QTimer::singleShot(0, [&texts, choose] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (menu == nullptr) return;
    QAction* chosen = nullptr;
    for (QAction* action : menu->actions()) {
      if (action->isSeparator()) continue;
      texts << action->text();
      if (action->text() == choose) chosen = action;
    }
    if (chosen != nullptr) {
      menu->setActiveAction(chosen);
      QTest::keyClick(menu, Qt::Key_Return);
    } else {
      menu->close();
    }
  });
  emit list->customContextMenuRequested(at);
  return texts;
}

}  // namespace

class MainViewsTest : public QObject {
  Q_OBJECT

 private slots:
  void ButtonsComeAfterTheWindowsOwnAndCoverNothing() {
    TempDir dir;
    QVERIFY(SaveConfiguration(dir.File("Velmora.ini"), {TcpDevice("A", "一号柜", 3, 1, 1)}));
    CVelmoraDlg window(dir.File("Velmora.ini"));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    const struct {
      const char* name;
      int id;
      const char* text;
    } added[] = {{"trendButton", kIdTrend, "趋势"},
                 {"alarmJournalButton", kIdAlarmJournal, "报警记录"},
                 {"statisticsButton", kIdStatistics, "通讯统计"}};
    for (const QSize size : {QSize(kMinWindowWidth, kMinWindowHeight), QSize(1280, 700)}) {
      window.resize(size);
      QTest::qWait(50);
      const auto* log = window.findChild<QListWidget*>("log");
      const MainWindowLayout layout = MainLayout(window.width(), window.height(), log->fontMetrics().height(),
                                                 log->frameWidth());
      // The window's own controls are where they always were.
      QCOMPARE(window.findChild<QPushButton*>("deleteButton")->geometry(), layout.remove);
      QCOMPARE(window.findChild<QPushButton*>("aboutButton")->geometry(), layout.about);
      QCOMPARE(window.findChild<QTableView*>("realtimeList")->geometry(), layout.realtimeList);
      QCOMPARE(window.findChild<QLabel*>("statusLine")->geometry(), layout.status);
      const QRect owned[] = {layout.start, layout.stop, layout.add, layout.edit, layout.remove, layout.about,
                             layout.deviceLabel, layout.realtimeLabel, layout.deviceList, layout.realtimeList,
                             layout.log};
      int left = layout.remove.right();
      for (const auto& b : added) {
        QPushButton* button = window.findChild<QPushButton*>(b.name);
        QVERIFY2(button != nullptr, b.name);
        QCOMPARE(button->text(), QString(b.text));
        QCOMPARE(button->property("controlId").toInt(), b.id);
        QVERIFY2(button->geometry().left() > left, b.name);  // in order, after Delete
        QCOMPARE(button->geometry().top(), layout.remove.top());
        for (const QRect& rect : owned) QVERIFY2(!button->geometry().intersects(rect), b.name);
        QVERIFY(button->fontMetrics().horizontalAdvance(button->text()) < button->width());
        left = button->geometry().right();
      }
      // The reports button follows where the row has room for it (not at the smallest size).
      auto* reports = window.findChild<QPushButton*>("reportsButton");
      QVERIFY(reports != nullptr);
      QCOMPARE(reports->text(), QString("报表"));
      QCOMPARE(reports->property("controlId").toInt(), kIdReports);
      QCOMPARE(reports->isVisible(), size.width() >= 1144);
      if (reports->isVisible()) {
        QVERIFY(reports->geometry().left() > left);
        QCOMPARE(reports->geometry().top(), layout.remove.top());
        for (const QRect& rect : owned) QVERIFY(!reports->geometry().intersects(rect));
        QVERIFY(reports->fontMetrics().horizontalAdvance(reports->text()) < reports->width());
      }
      // The whole row, Settings included: ten buttons (eleven with Reports), none over another.
      QCOMPARE(test::TopRowButtons(&window).size(), reports->isVisible() ? 11 : 10);
      const QStringList problems = test::ButtonRowProblems(&window);
      QVERIFY2(problems.isEmpty(), qPrintable(problems.join('\n')));
      if (size.width() >= 1062) {
        // Wide enough for the standard places: 20 px after Delete, 6 px apart; Settings at W - 200.
        QCOMPARE(window.findChild<QPushButton*>("trendButton")->geometry(), QRect(616, 10, 76, 32));
        QCOMPARE(window.findChild<QPushButton*>("statisticsButton")->geometry(), QRect(780, 10, 76, 32));
        QCOMPARE(window.findChild<QPushButton*>("settingsButton")->geometry(), QRect(window.width() - 200, 10, 72, 32));
      }
      if (size.width() >= 1144) QCOMPARE(reports->geometry(), QRect(862, 10, 76, 32));
    }

    // The trend button works on the device chosen in the device list.
    auto* trendButton = window.findChild<QPushButton*>("trendButton");
    QVERIFY(!trendButton->isEnabled());  // the all-devices row
    QTableView* deviceList = window.findChild<QTableView*>("deviceList");
    QTest::mouseClick(deviceList->viewport(), Qt::LeftButton, {},
                      deviceList->visualRect(deviceList->model()->index(1, 1)).center());
    QVERIFY(trendButton->isEnabled());
    trendButton->click();
    QCOMPARE(window.Views().TrendWindows().size(), std::size_t{1});
    QCOMPARE(window.Views().TrendWindows()[0]->Selection().channels, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    // Asked again, the same window comes to the front.
    trendButton->click();
    QCOMPARE(window.Views().TrendWindows().size(), std::size_t{1});
  }

  void ContextMenusOfferTheViews() {
    TempDir dir;
    QVERIFY(SaveConfiguration(dir.File("Velmora.ini"), {TcpDevice("A", "一号柜", 3, 1, 1)}));
    CVelmoraDlg window(dir.File("Velmora.ini"));
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    auto* realtime = window.findChild<QTableView*>("realtimeList");
    const QRect third = realtime->visualRect(window.RealtimeModel()->index(2, RealtimeListModel::AliasColumn));
    const QStringList texts = UseContextMenu(realtime, third.center(), "趋势");
    QCOMPARE(texts, (QStringList{"趋势", "趋势 (全部通道)", "报警记录", "通讯统计", "报表", "导出实时快照 (CSV)…"}));
    QCOMPARE(window.Views().TrendWindows().size(), std::size_t{1});
    QCOMPARE(window.Views().TrendWindows()[0]->Selection().channels, std::vector<int>{2});

    auto* devices = window.findChild<QTableView*>("deviceList");
    const QRect row = devices->visualRect(devices->model()->index(1, 1));
    QCOMPARE(UseContextMenu(devices, row.center(), "通讯统计"),
             (QStringList{"趋势", "报警记录", "通讯统计", "报表", "导出实时快照 (CSV)…"}));
    QVERIFY(window.Views().Statistics() != nullptr && window.Views().Statistics()->isVisible());
    // Below the rows there is no device: only the window-wide commands.
    QCOMPARE(UseContextMenu(devices, QPoint(5, devices->viewport()->height() - 3), "报表"),
             (QStringList{"报警记录", "通讯统计", "报表", "导出实时快照 (CSV)…"}));
    QVERIFY(window.Views().Reports() != nullptr && window.Views().Reports()->isVisible());
  }

  // The reports button opens the report window with the device chosen in the device list, or with
  // every device when the all-devices row is chosen.
  void ReportsButtonOpensTheReportOfTheChosenDevice() {
    TempDir dir;
    const std::string config = dir.File("Velmora.ini");
    const std::vector<DeviceConfig> devices = {TcpDevice("A", "一号柜", 3, 1, 1), TcpDevice("B", "二号柜", 3, 1, 2)};
    QVERIFY(SaveConfiguration(config, devices));
    std::string message;
    QVERIFY2(history::HistoryRecorder::RecordConfiguration(
                 history::RecorderOptions::FromSettings(config, HistorySettings()), devices, message),
             message.c_str());
    CVelmoraDlg window(config);
    window.resize(1280, 700);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    auto* reportsButton = window.findChild<QPushButton*>("reportsButton");
    QVERIFY(reportsButton->isVisible());

    const auto checked = [&window] {
      QStringList ids;
      const QListWidget* list = window.Views().Reports()->DeviceList();
      for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->checkState() == Qt::Checked) ids << list->item(i)->data(Qt::UserRole).toString();
      }
      return ids;
    };
    auto* deviceList = window.findChild<QTableView*>("deviceList");
    const auto choose = [deviceList](int row) {
      QTest::mouseClick(deviceList->viewport(), Qt::LeftButton, {},
                        deviceList->visualRect(deviceList->model()->index(row, 1)).center());
    };
    choose(2);  // B
    reportsButton->click();
    QVERIFY(window.Views().Reports() != nullptr);
    QVERIFY(window.Views().Reports()->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(window.Views().Reports()->DeviceList()->count(), 2, kWait);
    QTRY_COMPARE_WITH_TIMEOUT(checked(), QStringList{"B"}, kWait);
    // Asked again for another device, the same window takes that one.
    choose(1);
    reportsButton->click();
    QCOMPARE(checked(), QStringList{"A"});
    choose(0);  // every device
    reportsButton->click();
    QCOMPARE(checked(), (QStringList{"A", "B"}));
  }

  void SnapshotHoldsEveryDeviceAndChannel() {
    TempDir dir;
    SetDeviceDirectory(dir.path());
    SimulatorProcess sim({"--tcp", "127.0.0.1:0", "--unit", "1:QX-4CV-R1:current=1.5/2.25,voltage=230/231"});
    DeviceConfig cv = TcpDevice("CV1", "电压柜", 11, sim.TcpPort(0), 1);
    cv.Channels[1].IMax = {true, 2.0};
    DeviceConfig off = TcpDevice("OFF", "停用表", 5, sim.TcpPort(0), 9);
    off.Enabled = 0;
    const std::string config = dir.File("Velmora.ini");
    StationSettings settings;
    settings.history.enabled = false;
    QVERIFY(SaveConfiguration(config, {cv, off}, settings));
    CVelmoraDlg window(config);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Only one device chosen in the device list: the snapshot still holds all of them.
    QTableView* deviceList = window.findChild<QTableView*>("deviceList");
    QTest::mouseClick(deviceList->viewport(), Qt::LeftButton, {},
                      deviceList->visualRect(deviceList->model()->index(1, 1)).center());
    QCOMPARE(window.FilterDeviceId(), std::string("CV1"));

    const QString stopped = QString::fromStdString(dir.File("stopped.csv"));
    QString error;
    QVERIFY2(window.Views().ExportSnapshot(stopped, error), qPrintable(error));
    QStringList lines = ReadCsv(stopped);
    QCOMPARE(lines.size(), 1 + 4 + 5);
    QCOMPARE(lines[0], QString("快照时间,设备ID,设备名称,地址,设备状态,通道,别名,电流(A),电压(V),状态,最后更新"));
    QVERIFY2(lines[1].mid(20).startsWith("CV1,电压柜,127.0.0.1:" + QString::number(sim.TcpPort(0)) +
                                         " #1,就绪,01,通道A,--,--,无数据,--"),
             qPrintable(lines[1]));
    QVERIFY2(lines[5].mid(20).startsWith("OFF,停用表,127.0.0.1:"), qPrintable(lines[5]));
    QVERIFY2(lines[5].endsWith(",停用,01,通道A,--,--,停用,--"), qPrintable(lines[5]));

    window.StartCommand();
    QTRY_VERIFY_WITH_TIMEOUT(window.DeviceTable()[0].online == 1, kWait);
    const QString running = QString::fromStdString(dir.File("running.csv"));
    QVERIFY2(window.Views().ExportSnapshot(running, error), qPrintable(error));
    lines = ReadCsv(running);
    QCOMPARE(lines.size(), 1 + 4 + 5);
    QVERIFY2(lines[1].contains(",在线,01,通道A,1.50,230.0,正常,"), qPrintable(lines[1]));
    QVERIFY2(lines[2].contains(",在线,02,通道B,2.25,231.0,电流超上限,"), qPrintable(lines[2]));
    QVERIFY2(lines[1].startsWith(lines[2].left(19)), "one snapshot time for every row");
    QVERIFY2(!lines[1].endsWith(",--"), qPrintable(lines[1]));  // the time of the last answer
    window.StopCommand();
  }
};

QTEST_MAIN(MainViewsTest)
#include "main_views_test.moc"
