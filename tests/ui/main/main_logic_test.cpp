// The main window's computations without a window: initial size and layout numbers, column
// fitting, device records and their live state, cell texts, and the two list models.

#include <string>

#include <QSignalSpy>
#include <QTest>

#include "comma_locale.h"
#include "main/device_list_model.h"
#include "main/list_roles.h"
#include "main/list_texts.h"
#include "main/main_layout.h"
#include "main/monitored_device.h"
#include "main/realtime_list_model.h"
#include "model/channel_rules.h"

using namespace velmora;
// Lets ColumnWidths be used as a QTest data column.
Q_DECLARE_METATYPE(velmora::ColumnWidths)

namespace {

// Index of a model in the window's model table; a device takes its channel count and whether it
// has voltages from this index.
constexpr int kModel16 = 0;        // QX-16C-R1, 16 currents
constexpr int kModel12Eth = 2;     // QX-12C-E1, 12 currents over Ethernet
constexpr int kModel8 = 3;         // QX-8C-R1, 8 currents
constexpr int kModel4CV = 11;      // QX-4CV-R1, 4 currents and voltages
constexpr int kModelThreePhase = 13;

DeviceConfig Device(const std::string& id, const std::string& name, int model) {
  DeviceConfig d;
  d.Id = id;
  d.Name = name;
  d.Model = model;
  return d;
}

// Builds a successful read. The listed values fill channels from 0 upward, and the remaining slots
// keep their defaults. hasVoltage is 1 only when voltages are given.
DeviceStatus Success(const std::string& id, int channels, std::initializer_list<double> currents,
                     std::initializer_list<double> voltages = {}) {
  DeviceStatus s;
  s.deviceId = id;
  s.status = UpdateStatus::Ok;
  s.message = "正常";
  s.channelCount = channels;
  s.hasVoltage = voltages.size() > 0 ? 1 : 0;
  int ch = 0;
  for (double v : currents) s.current[static_cast<std::size_t>(ch++)] = v;
  ch = 0;
  for (double v : voltages) s.voltage[static_cast<std::size_t>(ch++)] = v;
  return s;
}

DeviceStatus Failure(const std::string& id, const std::string& message) {
  DeviceStatus s;
  s.deviceId = id;
  s.status = UpdateStatus::ReadFailed;
  s.message = message;
  return s;
}

QString Cell(const QAbstractItemModel& model, int row, int column, int role = Qt::DisplayRole) {
  return model.index(row, column).data(role).toString();
}

}  // namespace

class MainLogicTest : public QObject {
  Q_OBJECT

 private slots:
  // The window size never exceeds 1280 × 600: the large case and the 1304 × 624 case both stop
  // there. A tiny work area still gives 640 × 400.
  void InitialWindowSizeByWorkArea_data() {
    QTest::addColumn<int>("workW");
    QTest::addColumn<int>("workH");
    QTest::addColumn<QSize>("expected");
    QTest::newRow("large") << 1366 << 728 << QSize(1280, 600);
    QTest::newRow("just below the minimum") << 1000 << 560 << QSize(980, 536);
    QTest::newRow("small") << 800 << 480 << QSize(784, 464);
    QTest::newRow("tiny") << 600 << 380 << QSize(640, 400);
    QTest::newRow("exactly 1304 x 624") << 1304 << 624 << QSize(1280, 600);
  }
  void InitialWindowSizeByWorkArea() {
    QFETCH(int, workW);
    QFETCH(int, workH);
    QFETCH(QSize, expected);
    QCOMPARE(InitialWindowSize(workW, workH), expected);
  }

  // The layout for a 964 × 461 client with an item height of 18 and an edge of 2, which gives a
  // log height of 71. The two lists run from y 78 down to 71 + 40 above the bottom, so their
  // height is 272. Each list is 466 wide, and with margins of 12 and a gap of 8 they fill 12 + 466
  // + 8 + 466 + 12 = 964. The buttons are 108 wide with gaps of 8, and Add starts after a wider
  // gap of 20.
  void LayoutOfStandardClient() {
    const MainWindowLayout layout = MainLayout(964, 461, 18, 2);
    QCOMPARE(layout.deviceList, QRect(12, 78, 466, 461 - 71 - 40 - 78));
    QCOMPARE(layout.realtimeList, QRect(486, 78, 466, 461 - 71 - 40 - 78));
    QCOMPARE(layout.deviceLabel, QRect(12, 52, 466, 22));
    QCOMPARE(layout.realtimeLabel, QRect(486, 52, 466, 22));
    QCOMPARE(layout.log, QRect(12, 461 - 71 - 40 + 8, 940, 71));
    QCOMPARE(layout.status, QRect(12, 461 - 26, 940, 22));
    QCOMPARE(layout.start, QRect(12, 10, 108, 32));
    QCOMPARE(layout.stop, QRect(128, 10, 108, 32));
    QCOMPARE(layout.add, QRect(256, 10, 108, 32));
    QCOMPARE(layout.edit, QRect(372, 10, 108, 32));
    QCOMPARE(layout.remove, QRect(488, 10, 108, 32));
    QCOMPARE(layout.about, QRect(964 - 120, 10, 108, 32));
  }

  // The row after Delete: the standard places where they leave room; at any width, no button over
  // another, each as wide as its text needs; a window too narrow for that (smaller than its usual
  // smallest size) leaves views' buttons out from the right end, never Settings.
  void ButtonRowLayout_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<RowButtonWidths>("least");
    QTest::addColumn<int>("leftOut");
    const RowButtonWidths none{};
    // Texts and their frames: 趋势, 报警记录, 通讯统计, 设置; Trend, Alarms, Statistics, Settings.
    const RowButtonWidths chinese = {38, 68, 68, 38};
    const RowButtonWidths english = {47, 55, 67, 61};
    const RowButtonWidths wide = {100, 104, 110, 90};
    // At each of these widths, the three sets of least widths fit without leaving any button out.
    // The wide set is tested separately, because it leaves out two buttons at 980 and one at 1100.
    for (int width : {kMinWindowWidth, 1000, 1040, 1061, 1062, 1256, 1280, 1600}) {
      QTest::addRow("%d none", width) << width << none << 0;
      QTest::addRow("%d chinese", width) << width << chinese << 0;
      QTest::addRow("%d english", width) << width << english << 0;
    }
    QTest::addRow("980 wide") << 980 << wide << 2;
    QTest::addRow("1100 wide") << 1100 << wide << 1;
    QTest::addRow("1200 wide") << 1200 << wide << 0;
    QTest::addRow("1600 wide") << 1600 << wide << 0;
    QTest::addRow("784 chinese") << 784 << chinese << 3;
    QTest::addRow("784 none") << 784 << none << 0;
  }
  void ButtonRowLayout() {
    QFETCH(int, width);
    QFETCH(RowButtonWidths, least);
    QFETCH(int, leftOut);
    const MainWindowLayout layout = MainLayout(width, 600, 18, 2, least);
    // The window's own buttons never move.
    QCOMPARE(layout.remove, QRect(488, 10, 108, 32));
    QCOMPARE(layout.about, QRect(width - 120, 10, 108, 32));

    const QRect row[] = {layout.trend, layout.journal, layout.statistics, layout.settings};
    int shown = 0;
    // end follows the right edge of the last button shown, so every next button must start to the
    // right of it.
    int end = layout.remove.right();
    for (int i = 0; i < kRowButtonCount; ++i) {
      if (row[i].isEmpty()) continue;
      // A hidden button may only be followed by Settings, the last button. The view buttons are
      // therefore left out from the right end only.
      QVERIFY2(i == shown || i == kRowButtonCount - 1, "left out from the right end of the views");
      ++shown;
      QCOMPARE(row[i].top(), 10);
      QCOMPARE(row[i].height(), 32);
      QVERIFY2(row[i].left() > end, qPrintable(QString("button %1 at %2, the last ends at %3").arg(i).arg(row[i].left()).arg(end)));
      // Below kMinWindowWidth, buttons may be narrower than their texts need.
      if (width >= kMinWindowWidth) QVERIFY2(row[i].width() >= least[i], qPrintable(QString("button %1").arg(i)));
      end = row[i].right();
    }
    QVERIFY(end < layout.about.left());
    QVERIFY(!layout.settings.isEmpty());
    QCOMPARE(kRowButtonCount - shown, leftOut);

    // The fixed gaps add up to 20 + 2 × 6 + 6 + 8 = 46. The standard places are expected only when
    // each least width is within its standard width and the gaps plus the widths fit between
    // Delete and About.
    bool standardFits = 20 + 2 * 6 + 6 + 8 <= layout.about.left() - layout.remove.right() - 1;
    int standard = 20 + 2 * 6 + 6 + 8;
    for (int i = 0; i < kRowButtonCount; ++i) {
      standard += std::max(kRowButtonWidths[i], least[i]);
      standardFits = standardFits && least[i] <= kRowButtonWidths[i];
    }
    if (standardFits && standard <= layout.about.left() - layout.remove.right() - 1) {
      // The standard places: three view buttons 76 wide with gaps of 6, and Settings 72 wide at
      // 200 from the right edge.
      QCOMPARE(layout.trend, QRect(616, 10, 76, 32));
      QCOMPARE(layout.journal, QRect(698, 10, 76, 32));
      QCOMPARE(layout.statistics, QRect(780, 10, 76, 32));
      QCOMPARE(layout.settings, QRect(width - 200, 10, 72, 32));
    }
  }

  // The reports button: after Statistics where the row has room once the other buttons have their
  // places, as wide as its text needs and at least its standard width; left out otherwise. It never
  // moves or narrows another button.
  void ReportsButtonWhereTheRowHasRoom_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<RowButtonWidths>("least");
    QTest::addColumn<int>("leastReports");
    QTest::addColumn<QRect>("expected");  // empty: left out
    const RowButtonWidths none{};
    const RowButtonWidths chinese = {38, 68, 68, 38};
    const RowButtonWidths english = {47, 55, 67, 61};
    const RowButtonWidths wide = {100, 104, 110, 90};
    QTest::addRow("980 chinese") << 980 << chinese << 38 << QRect();
    QTest::addRow("980 english") << 980 << english << 58 << QRect();
    QTest::addRow("1143 none: one pixel short") << 1143 << none << 0 << QRect();
    // At 1144 the reports button just fits after Statistics, which ends at 855, so it starts at
    // 862. One pixel less, at 1143, leaves it out.
    QTest::addRow("1144 none") << 1144 << none << 0 << QRect(862, 10, 76, 32);
    QTest::addRow("1280 chinese") << 1280 << chinese << 38 << QRect(862, 10, 76, 32);
    QTest::addRow("1280 english") << 1280 << english << 58 << QRect(862, 10, 76, 32);
    QTest::addRow("1280 long text") << 1280 << english << 120 << QRect(862, 10, 120, 32);
    // With the wide least widths, Statistics ends further right, so the reports button starts at
    // 948 and takes its own least width of 104.
    QTest::addRow("1280 wide") << 1280 << wide << 104 << QRect(948, 10, 104, 32);
    QTest::addRow("1200 wide: no room") << 1200 << wide << 104 << QRect();
    QTest::addRow("1100 chinese: too little room") << 1100 << chinese << 38 << QRect();
    QTest::addRow("1061 chinese, closed up") << 1061 << chinese << 38 << QRect();
    QTest::addRow("784 chinese: views left out") << 784 << chinese << 38 << QRect();
  }
  void ReportsButtonWhereTheRowHasRoom() {
    QFETCH(int, width);
    QFETCH(RowButtonWidths, least);
    QFETCH(int, leastReports);
    QFETCH(QRect, expected);
    const MainWindowLayout without = MainLayout(width, 600, 18, 2, least);
    // The layout is computed both with and without the reports button's least width, and the two
    // are compared below. This shows that only the reports rectangle depends on that width.
    const MainWindowLayout layout = MainLayout(width, 600, 18, 2, least, leastReports);
    QCOMPARE(layout.reports, expected);
    MainWindowLayout others = layout;
    others.reports = without.reports;
    QCOMPARE(others, without);  // every other control where it is without the reports button's text
    if (!expected.isEmpty()) {
      QVERIFY(layout.reports.left() > layout.statistics.right());
      QVERIFY(layout.reports.right() < layout.settings.left());
      QVERIFY(layout.reports.width() >= leastReports);
    }
  }

  // An item height of 18 with edge 2 gives 71. An item height of 21 with edge 1 gives 80, after
  // 3.5 × 21 = 73.5 is rounded up. A height of 15 is treated like 18, while 16 is kept as it is.
  void LogHeightFromItemHeight_data() {
    QTest::addColumn<int>("itemHeight");
    QTest::addColumn<int>("edge");
    QTest::addColumn<int>("expected");
    QTest::newRow("18, edge 2") << 18 << 2 << 71;
    QTest::newRow("15 counts as 18") << 15 << 2 << 71;
    QTest::newRow("16 is taken as it is") << 16 << 2 << 64;
    QTest::newRow("21 rounds 73.5 up") << 21 << 1 << 80;
  }
  void LogHeightFromItemHeight() {
    QFETCH(int, itemHeight);
    QFETCH(int, edge);
    QFETCH(int, expected);
    QCOMPARE(LogHeight(itemHeight, edge), expected);
    QCOMPARE(MainLayout(964, 600, itemHeight, edge).log.height(), expected);
  }

  // The list floors hold at every client size, including zero: the device list is at least
  // kMinDeviceListWidth wide and ends no higher than kMinListBottom. Both lists end at the same y,
  // and the log starts 8 below them. At 300 × 100 the floors give the device list a width of 200,
  // ending at y 158.
  void LayoutFloorsHoldForAnyClientSize() {
    for (int w : {0, 100, 431, 432, 433, 964, 2000}) {
      for (int h : {0, 100, 268, 269, 270, 600, 1400}) {
        const MainWindowLayout layout = MainLayout(w, h, 18, 2);
        QVERIFY2(layout.deviceList.width() >= kMinDeviceListWidth, qPrintable(QString("w=%1").arg(w)));
        QVERIFY2(layout.deviceList.y() + layout.deviceList.height() >= kMinListBottom,
                 qPrintable(QString("h=%1").arg(h)));
        QCOMPARE(layout.realtimeList.y() + layout.realtimeList.height(),
                 layout.deviceList.y() + layout.deviceList.height());
        QCOMPARE(layout.log.y(), layout.deviceList.y() + layout.deviceList.height() + 8);
      }
    }
    QCOMPARE(MainLayout(300, 100, 18, 2).deviceList, QRect(12, 78, 200, 80));
  }

  void FitColumnsFillsTheSixthColumn_data() {
    QTest::addColumn<bool>("deviceList");
    QTest::addColumn<int>("clientWidth");
    QTest::addColumn<int>("sixth");
    // The first five device-list columns take 682 together, so at 900 the sixth gets 218. When the
    // remainder falls below 78, the sixth column gets 78 instead.
    QTest::newRow("device list, wide") << true << 900 << 900 - 682;
    QTest::newRow("device list, narrow: minimum") << true << 466 << 78;
    QTest::newRow("device list, client below 160") << true << 40 << 78;
    // The realtime base widths 156, 58, 140, 92 and 88 add up to 534, so at 700 the sixth gets
    // 166. Below the minimum, it gets 120.
    QTest::newRow("realtime list, wide") << false << 700 << 700 - 534;
    QTest::newRow("realtime list, narrow: minimum") << false << 466 << 120;
  }
  void FitColumnsFillsTheSixthColumn() {
    QFETCH(bool, deviceList);
    QFETCH(int, clientWidth);
    QFETCH(int, sixth);
    const ColumnWidths widths =
        deviceList ? FitColumnWidths(clientWidth, kDeviceListBaseWidths, kDeviceListLastMinimum)
                   : FitColumnWidths(clientWidth, kRealtimeListBaseWidths, kRealtimeListLastMinimum);
    const auto& base = deviceList ? kDeviceListBaseWidths : kRealtimeListBaseWidths;
    for (std::size_t c = 0; c < 5; ++c) QCOMPARE(widths[c], base[c]);
    QCOMPARE(widths[5], sixth);
  }

  // With what each column's texts need: the base widths where they fit; where the list is narrower,
  // the first five give up the room their texts do not need, in proportion to it, so that the sixth
  // keeps what it needs; a column whose texts need more than its base width is widened.
  void FitColumnsKeepsWhatTheTextsNeed_data() {
    QTest::addColumn<int>("clientWidth");
    QTest::addColumn<ColumnWidths>("needed");
    QTest::addColumn<ColumnWidths>("expected");
    const ColumnWidths needed = {40, 100, 100, 60, 120, 150};
    QTest::newRow("room for the base widths")
        << 900 << ColumnWidths{40, 50, 100, 60, 80, 150} << ColumnWidths{156, 58, 140, 92, 88, 366};
    // With no needs known, a width of 466 is less than 534, so the sixth column gets its minimum
    // of 120.
    QTest::newRow("nothing known") << 466 << ColumnWidths{} << ColumnWidths{156, 58, 140, 92, 88, 120};
    // 538 + 150 is 88 more than 600; the spare room is 116, 0, 40, 32 and 0 of 188.
    QTest::newRow("narrower: the spare room goes")
        << 600 << ColumnWidths{40, 60, 100, 60, 90, 150} << ColumnWidths{102, 60, 122, 76, 90, 150};
    // The fifth column is widened to the 200 its texts need, and the sixth takes the rest: 1000 −
    // (156 + 58 + 140 + 92 + 200) = 354.
    QTest::newRow("a column that needs more than its base")
        << 1000 << ColumnWidths{0, 0, 0, 0, 200, 0} << ColumnWidths{156, 58, 140, 92, 200, 354};
    // The needs add up to 570, more than 400, so each column gets exactly its need and the result
    // is wider than the list.
    QTest::newRow("too narrow even for the texts")
        << 400 << needed << ColumnWidths{40, 100, 100, 60, 120, 150};
  }
  void FitColumnsKeepsWhatTheTextsNeed() {
    QFETCH(int, clientWidth);
    QFETCH(ColumnWidths, needed);
    QFETCH(ColumnWidths, expected);
    const ColumnWidths widths =
        FitColumnWidths(clientWidth, kRealtimeListBaseWidths, kRealtimeListLastMinimum, needed);
    QCOMPARE(widths, expected);
  }

  void MonitoredDeviceTakesChannelsFromItsModel_data() {
    QTest::addColumn<int>("model");
    QTest::addColumn<int>("channels");
    QTest::addColumn<int>("hasVoltage");
    QTest::newRow("16 currents") << kModel16 << 16 << 0;
    QTest::newRow("8 currents") << kModel8 << 8 << 0;
    QTest::newRow("4 currents and voltages") << kModel4CV << 4 << 1;
    QTest::newRow("three-phase") << kModelThreePhase << 6 << 1;
    // Model 99 is not in the table, so the device takes the first row: 16 currents and no
    // voltages.
    QTest::newRow("unknown model: first row") << 99 << 16 << 0;
  }
  void MonitoredDeviceTakesChannelsFromItsModel() {
    QFETCH(int, model);
    QFETCH(int, channels);
    QFETCH(int, hasVoltage);
    const MonitoredDevice d = MakeMonitoredDevice(Device("DEV001", "A", model), 1234);
    QCOMPARE(d.channelCount, channels);
    QCOMPARE(d.hasVoltage, hasVoltage);
    QCOMPARE(d.lastUpdate, std::int64_t{1234});
    QCOMPARE(d.online + d.hasUpdate + d.failCount, 0);
    QVERIFY(d.lastError.empty());
  }

  void DeviceLabel_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("label");
    // A label has the form "name (Id)". When one part is empty, only the other is shown, without
    // parentheses.
    QTest::newRow("both") << "一号柜" << "DEV001" << "一号柜 (DEV001)";
    QTest::newRow("no name") << "" << "DEV001" << "DEV001";
    QTest::newRow("no id") << "一号柜" << "" << "一号柜";
    QTest::newRow("neither") << "" << "" << "";
  }
  void DeviceLabel() {
    QFETCH(QString, name);
    QFETCH(QString, id);
    QFETCH(QString, label);
    const MonitoredDevice d = MakeMonitoredDevice(Device(id.toStdString(), name.toStdString(), kModel16));
    QCOMPARE(QString::fromStdString(FormatDeviceLabel(d)), label);
  }

  void FailuresTurnADeviceOfflineOnTheThird() {
    std::vector<MonitoredDevice> table = {MakeMonitoredDevice(Device("A1", "甲", kModel8))};
    table[0].config.Channels[0].IMax = {true, 5.0};
    std::vector<std::string> log;
    const auto logger = [&log](const std::string& line) { log.push_back(line); };

    // Returns the device's index in the table, which is 0 here. A current of 9.0 is above the
    // maximum of 5.0, so the alarm begins and is logged once.
    QCOMPARE(ApplyDeviceUpdate(table, Success("A1", 8, {9.0, 1.0}), 100, logger), 0);
    QCOMPARE(table[0].online, 1);
    QCOMPARE(table[0].alarmFlags[0], kAlarmCurrentHigh);
    QCOMPARE(log.size(), std::size_t{1});

    // The first two failures leave the device online. The third turns it offline and clears its
    // alarm flags. The values and lastUpdate of the last success stay unchanged throughout.
    for (int failure = 1; failure <= 3; ++failure) {
      ApplyDeviceUpdate(table, Failure("A1", "响应超时"), 200, logger);
      QCOMPARE(table[0].failCount, failure);
      QCOMPARE(table[0].online, failure < 3 ? 1 : 0);
      QCOMPARE(table[0].alarmFlags[0], failure < 3 ? kAlarmCurrentHigh : 0);
      QCOMPARE(table[0].lastError, std::string("响应超时"));
      QCOMPARE(table[0].current[0], 9.0);  // values stay as the last success left them
      QCOMPARE(table[0].lastUpdate, std::int64_t{100});
    }
    QCOMPARE(log.size(), std::size_t{1});  // failures are logged by the window, not here

    // Back online at once; the alarm that is still present is logged again.
    ApplyDeviceUpdate(table, Success("A1", 8, {9.5}), 300, logger);
    QCOMPARE(table[0].online, 1);
    QCOMPARE(table[0].failCount, 0);
    QVERIFY(table[0].lastError.empty());
    QCOMPARE(table[0].lastUpdate, std::int64_t{300});
    QCOMPARE(log.size(), std::size_t{2});
  }

  void OnlyAlarmsThatBeginAreLogged() {
    DeviceConfig cfg = Device("V1", "柜", kModel4CV);
    cfg.Channels[1].ChName = "进线";
    cfg.Channels[1].IMin = {true, 1.0};
    cfg.Channels[1].UMax = {true, 240.0};
    cfg.Channels[3].IMax = {true, 1.0};
    std::vector<MonitoredDevice> table = {MakeMonitoredDevice(cfg)};
    std::vector<std::string> log;
    const auto logger = [&log](const std::string& line) { log.push_back(line); };

    // Channel 1 reads 0.5, below its minimum of 1.0, so the alarm begins and is logged. Reading
    // 0.4 in the next update continues the alarm, so nothing more is logged.
    ApplyDeviceUpdate(table, Success("V1", 4, {2.0, 0.5}, {230.0, 230.0}), 1, logger);
    ApplyDeviceUpdate(table, Success("V1", 4, {2.0, 0.4}, {230.0, 231.0}), 2, logger);
    QCOMPARE(log, (std::vector<std::string>{"柜 (V1) 进线 " + AlarmText(kAlarmCurrentLow)}));

    // The voltage alarm begins at 250 against a maximum of 240 and is logged. It is added to the
    // current alarm flag that is already set.
    ApplyDeviceUpdate(table, Success("V1", 4, {2.0, 0.4}, {230.0, 250.0}), 3, logger);
    QCOMPARE(log.size(), std::size_t{2});
    QCOMPARE(log[1], "柜 (V1) 进线 " + AlarmText(kAlarmVoltageHigh));
    QCOMPARE(table[0].alarmFlags[1], kAlarmCurrentLow | kAlarmVoltageHigh);

    // An alarm that ends is not logged; one that begins again is.
    ApplyDeviceUpdate(table, Success("V1", 4, {2.0, 2.0}, {230.0, 230.0}), 4, logger);
    ApplyDeviceUpdate(table, Success("V1", 4, {2.0, 0.1}, {230.0, 230.0}), 5, logger);
    QCOMPARE(log.size(), std::size_t{3});

    // A channel at or above the reported channel count keeps its flags but is never logged.
    ApplyDeviceUpdate(table, Success("V1", 3, {2.0, 0.1, 0.0, 5.0}, {230.0, 230.0}), 6, logger);
    QCOMPARE(table[0].channelCount, 3);
    QCOMPARE(table[0].alarmFlags[3], kAlarmCurrentHigh);
    QCOMPARE(log.size(), std::size_t{3});
    QVERIFY(HasActiveAlarm(table[0]));
    table[0].alarmFlags[1] = 0;  // only the channel beyond the count is left
    QVERIFY(!HasActiveAlarm(table[0]));
  }

  void UpdateForUnknownDeviceOrBadChannelCount() {
    std::vector<MonitoredDevice> table = {MakeMonitoredDevice(Device("A1", "甲", kModel8))};
    const MonitoredDevice before = table[0];
    // -1 means no device matched; "a1" does not match "A1", and the table stays unchanged.
    QCOMPARE(ApplyDeviceUpdate(table, Success("a1", 8, {1.0}), 5, {}), -1);  // Ids are case-sensitive
    QCOMPARE(table[0], before);
    // A channel count of 17 and a count of 0 are both ignored and the count stays 8, while 5 is
    // accepted.
    ApplyDeviceUpdate(table, Success("A1", 17, {1.0}), 5, {});
    QCOMPARE(table[0].channelCount, 8);
    ApplyDeviceUpdate(table, Success("A1", 0, {1.0}), 5, {});
    QCOMPARE(table[0].channelCount, 8);
    ApplyDeviceUpdate(table, Success("A1", 5, {1.0}), 5, {});
    QCOMPARE(table[0].channelCount, 5);
  }

  // Reset clears the live state but keeps the last reported channel count, 3, and the time of the
  // last success, 77. The failure at 78 never changed lastUpdate.
  void ResetKeepsChannelCountAndLastUpdate() {
    std::vector<MonitoredDevice> table = {MakeMonitoredDevice(Device("V1", "柜", kModel4CV))};
    ApplyDeviceUpdate(table, Success("V1", 3, {1.0, 2.0}, {220.0}), 77, {});
    ApplyDeviceUpdate(table, Failure("V1", "x"), 78, {});
    ResetDeviceRuntime(table);
    MonitoredDevice expected = MakeMonitoredDevice(Device("V1", "柜", kModel4CV), 77);
    expected.channelCount = 3;
    QCOMPARE(table[0], expected);
  }

  // Only enabled devices count, in both totals; the disabled device counts in neither, even with
  // online set.
  void OnlineCountsCountEnabledDevicesOnly() {
    std::vector<MonitoredDevice> table;
    for (int i = 0; i < 5; ++i) table.push_back(MakeMonitoredDevice(Device("D" + std::to_string(i), "d", kModel8)));
    table[4].config.Enabled = 0;
    table[4].online = 1;  // a disabled device never counts
    table[0].online = table[1].online = table[2].online = 1;
    QCOMPARE(CountOnlineEnabled(table), 3);
    QCOMPARE(CountEnabled(table), 4);
  }

  void DeviceRowTexts_data() {
    QTest::addColumn<int>("iface");
    QTest::addColumn<int>("model");
    QTest::addColumn<int>("enabled");
    QTest::addColumn<bool>("running");
    QTest::addColumn<int>("online");
    QTest::addColumn<QStringList>("cells");
    // For Ethernet, the address is shown as ip:port #unit; for RS485, it is COM<n> #unit. The
    // state column shows ready while stopped and online or offline while running. A disabled
    // device shows disabled in both states. The time shows "--:--:--" until an update arrives.
    QTest::newRow("ethernet, stopped")
        << 1 << kModel12Eth << 1 << false << 1 << QStringList{"就绪", "名", "QX-12C-E1", "以太网", "192.168.1.10:502 #1", "--:--:--"};
    QTest::newRow("rs485, running, online")
        << 0 << kModel8 << 1 << true << 1 << QStringList{"在线", "名", "QX-8C-R1", "RS485", "COM3 #12", "--:--:--"};
    QTest::newRow("running, offline") << 0 << kModel8 << 1 << true << 0 << QStringList{"离线", "名", "QX-8C-R1", "RS485", "COM3 #12", "--:--:--"};
    QTest::newRow("disabled while running")
        << 0 << kModel8 << 0 << true << 1 << QStringList{"停用", "名", "QX-8C-R1", "RS485", "COM3 #12", "--:--:--"};
    QTest::newRow("unknown model shows the first")
        << 0 << 77 << 1 << false << 0 << QStringList{"就绪", "名", "QX-16C-R1", "RS485", "COM3 #12", "--:--:--"};
  }
  void DeviceRowTexts() {
    QFETCH(int, iface);
    QFETCH(int, model);
    QFETCH(int, enabled);
    QFETCH(bool, running);
    QFETCH(int, online);
    QFETCH(QStringList, cells);
    DeviceConfig cfg = Device("D1", "名", model);
    cfg.Interface = iface;
    cfg.Enabled = enabled;
    cfg.Ip = "192.168.1.10";
    cfg.TcpPort = 502;
    cfg.Slave = iface == 1 ? 1 : 12;
    cfg.ComPort = 3;
    MonitoredDevice d = MakeMonitoredDevice(cfg);
    d.online = online;
    const RowTexts texts = velmora::DeviceRowTexts(d, running);
    for (int c = 0; c < 6; ++c) QCOMPARE(QString::fromStdString(texts[static_cast<std::size_t>(c)]), cells[c]);
  }

  void UpdateTimeShowsOnceAnUpdateArrived() {
    MonitoredDevice d = MakeMonitoredDevice(Device("D1", "名", kModel8), 0);
    std::vector<MonitoredDevice> table = {d};
    const std::int64_t when = 1700000000;
    ApplyDeviceUpdate(table, Success("D1", 8, {1.0}), when, {});
    const std::string text = velmora::DeviceRowTexts(table[0], true)[5];
    // The expected text comes from FormatTimeOfDay rather than a literal, because the clock time
    // depends on the local time zone. The pattern only checks the hh:mm:ss shape.
    QCOMPARE(text, FormatTimeOfDay(when));
    QVERIFY(QRegularExpression("^\\d\\d:\\d\\d:\\d\\d$").match(QString::fromStdString(text)).hasMatch());
  }

  void RealtimeTextsOfAThreePhaseDevice() {
    std::vector<MonitoredDevice> table = {MakeMonitoredDevice(Device("P1", "三相", kModelThreePhase))};
    // Channels 3 to 5 are AB, BC and CA, whose current cell is "--". Currents are shown with two
    // decimals, so 12.3456 becomes 12.35, and voltages with one, so 229.96 becomes 230.0.
    ApplyDeviceUpdate(table, Success("P1", 6, {12.3456, 1, 2, 3, 4, 5}, {229.96, 220, 221, 380, 381, 382}), 1, {});
    const QStringList labels = {"01", "02", "03", "AB", "BC", "CA"};
    for (int ch = 0; ch < 6; ++ch) {
      const RowTexts t = RealtimeRowTexts(table[0], ch, true);
      QCOMPARE(QString::fromStdString(t[0]), QString("三相"));
      QCOMPARE(QString::fromStdString(t[1]), labels[ch]);
      QCOMPARE(QString::fromStdString(t[3]), ch >= 3 ? QString("--") : QString::number(table[0].current[ch], 'f', 2));
      QCOMPARE(QString::fromStdString(t[5]), QString("正常"));
    }
    QCOMPARE(RealtimeRowTexts(table[0], 0, true)[3], std::string("12.35"));
    QCOMPARE(RealtimeRowTexts(table[0], 0, true)[4], std::string("230.0"));
    QCOMPARE(RealtimeRowTexts(table[0], 3, true)[4], std::string("380.0"));
  }

  // The toolkit takes the process locale from the environment; values keep their "." anyway.
  void ValuesKeepTheDecimalPointInACommaLocale() {
    std::vector<MonitoredDevice> table = {MakeMonitoredDevice(Device("P1", "三相", kModelThreePhase))};
    RowTexts texts;
    bool commaLocale = false;
    {
      // The comma locale is active only inside this block. The skip happens after the block, so
      // the locale is already restored before the test returns early.
      const test::ScopedCommaNumericLocale comma;
      commaLocale = comma.active();
      ApplyDeviceUpdate(table, Success("P1", 6, {12.3456}, {229.96}), 1, {});
      texts = RealtimeRowTexts(table[0], 0, true);
    }
    if (!commaLocale) QSKIP("no locale with a decimal comma could be made here");
    QCOMPARE(texts[3], std::string("12.35"));
    QCOMPARE(texts[4], std::string("230.0"));
  }

  void RealtimeTextsByState() {
    std::vector<MonitoredDevice> table = {MakeMonitoredDevice(Device("C1", "流", kModel8))};
    table[0].config.Channels[2].IMax = {true, 1.0};
    ApplyDeviceUpdate(table, Success("C1", 8, {1.0, 1.0, 3.0}), 1, {});
    const auto texts = [&](int ch, bool running) {
      const RowTexts t = RealtimeRowTexts(table[0], ch, running);
      return QStringList{QString::fromStdString(t[3]), QString::fromStdString(t[4]), QString::fromStdString(t[5])};
    };
    // Channel 0 of a current-only model has no voltage. Channel 2 reads 3.0, above its maximum of
    // 1.0, and shows the current-high alarm text.
    QCOMPARE(texts(0, true), (QStringList{"1.00", "--", "正常"}));  // current only: no voltage
    QCOMPARE(texts(2, true), (QStringList{"3.00", "--", QString::fromStdString(AlarmText(kAlarmCurrentHigh))}));
    QCOMPARE(texts(0, false), (QStringList{"--", "--", "无数据"}));
    table[0].online = 0;
    QCOMPARE(texts(0, true), (QStringList{"--", "--", "离线"}));
    // Disabled takes precedence over both running and stopped.
    table[0].config.Enabled = 0;
    QCOMPARE(texts(0, true), (QStringList{"--", "--", "停用"}));
    QCOMPARE(texts(0, false), (QStringList{"--", "--", "停用"}));
    QCOMPARE(RealtimeRowTexts(table[0], 4, true)[2], ChannelDisplayName(table[0].config, 4));
  }

  void DeviceListModelRows() {
    std::vector<MonitoredDevice> table;
    bool running = false;
    // The model reads the table by reference and asks the lambda whether acquisition is running.
    // States therefore follow table edits at once, but rows are added only by Refill.
    DeviceListModel model(table, [&running] { return running; });
    QCOMPARE(model.rowCount(), 1);
    // Row 0 is the "all" row. Its RowDataRole is -1, and its count column includes disabled
    // devices.
    QCOMPARE(Cell(model, 0, 0), QString("全部"));
    QCOMPARE(Cell(model, 0, 4), QString("共 0 台"));
    QCOMPARE(model.index(0, 0).data(RowDataRole).toInt(), -1);

    table.push_back(MakeMonitoredDevice(Device("A", "甲", kModel8)));
    table.push_back(MakeMonitoredDevice(Device("B", "乙", kModel16)));
    table[1].config.Enabled = 0;
    model.Refill();
    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(Cell(model, 0, 4), QString("共 2 台"));
    QCOMPARE(Cell(model, 0, 5), QString());
    QCOMPARE(model.index(2, 0).data(RowDataRole).toInt(), 1);
    QCOMPARE(Cell(model, 2, 1), QString("乙"));
    // Device rows start at 1: row 1 is table index 0, and row 2 is table index 1.
    QCOMPARE(model.index(1, 0).data(RowStateRole).toInt(), int(DeviceListModel::ReadyRow));
    QCOMPARE(model.index(2, 0).data(RowStateRole).toInt(), int(DeviceListModel::DisabledRow));
    QCOMPARE(model.index(1, 2).data(RawValueRole).toInt(), kModel8);
    QVERIFY(!model.index(1, 5).data(RawValueRole).isValid());

    running = true;
    table[0].online = 1;
    table[0].alarmFlags[7] = kAlarmCurrentHigh;
    QCOMPARE(model.index(1, 0).data(RowStateRole).toInt(), int(DeviceListModel::AlarmRow));
    table[0].alarmFlags[7] = 0;
    QCOMPARE(model.index(1, 0).data(RowStateRole).toInt(), int(DeviceListModel::OnlineRow));
    table[0].online = 0;
    QCOMPARE(model.index(1, 0).data(RowStateRole).toInt(), int(DeviceListModel::OfflineRow));

    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    // DeviceChanged takes a table index and announces one range covering all six columns of that
    // device's row, here row 2.
    model.DeviceChanged(1);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed[0][0].toModelIndex(), model.index(2, 0));
    QCOMPARE(changed[0][1].toModelIndex(), model.index(2, 5));
  }

  void RealtimeModelRowsRunsAndSmallestChange() {
    std::vector<MonitoredDevice> table = {MakeMonitoredDevice(Device("A", "甲", kModel16)),
                                          MakeMonitoredDevice(Device("B", "乙", kModel8)),
                                          MakeMonitoredDevice(Device("b", "丙", kModel4CV))};
    table[1].config.Enabled = 0;  // disabled devices are listed like the others
    bool running = true;
    RealtimeListModel model(table, [&running] { return running; });
    // Three devices give 16 + 8 + 4 = 28 rows. Row data is index × 256 + channel, so row 16 is
    // device 1 channel 0 (256), and row 27 is device 2 channel 3.
    model.Rebuild("");
    QCOMPARE(model.rowCount(), 28);
    QCOMPARE(ExpectedRealtimeRows(table, ""), 28);
    QCOMPARE(model.RowData(0), 0);
    QCOMPARE(model.RowData(16), 256);
    QCOMPARE(model.RowData(27), 2 * 256 + 3);
    QCOMPARE(model.RunOf(0), std::make_pair(0, 15));
    // Row 20 lies in device 1's run, rows 16 to 23. GroupRole gives the device index of the row,
    // and the disabled device's rows show the offline row state.
    QCOMPARE(model.RunOf(20), std::make_pair(16, 23));
    QCOMPARE(model.RunOf(27), std::make_pair(24, 27));
    QCOMPARE(model.index(20, 3).data(Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignRight, Qt::AlignRight);
    QCOMPARE(Cell(model, 20, 5), QString("停用"));
    QCOMPARE(model.index(20, 0).data(RowStateRole).toInt(), int(RealtimeListModel::OfflineRow));
    QCOMPARE(model.index(20, 0).data(GroupRole).toInt(), 1);

    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.DeviceChanged(1);
    QCOMPARE(changed.size(), 1);
    QCOMPARE(changed[0][0].toModelIndex(), model.index(16, 0));
    QCOMPARE(changed[0][1].toModelIndex(), model.index(23, 5));

    // The filter compares Ids case-sensitively.
    model.Rebuild("b");
    QCOMPARE(model.rowCount(), 4);
    QCOMPARE(model.RowData(0), 2 * 256);
    QCOMPARE(model.RowOfRowData(2 * 256 + 3), 3);
    QCOMPARE(model.RowOfRowData(0), -1);
    changed.clear();
    model.DeviceChanged(0);  // not listed: nothing to announce
    QCOMPARE(changed.size(), 0);
  }
};

QTEST_GUILESS_MAIN(MainLogicTest)
#include "main_logic_test.moc"
