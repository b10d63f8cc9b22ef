// The alarm journal of the real main window recording from the module simulator: a current
// switched above its limit and back shows as raised, then cleared, then acknowledged by the
// operator's login name; a silent module is the alarm 通讯中断 with its downtime; the count of
// unacknowledged alarms in the status line follows; filters and the CSV export; and every
// acknowledgement is still there after the program is started again.

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include <functional>

#include "alarms/alarm_journal_window.h"
#include "config/config_store.h"
#include "main/message_box_driver.h"
#include "main/station_views.h"
#include "main/velmora_dlg.h"
#include "platform/com_ports.h"
#include "platform/os_user.h"
#include "support/simulator_process.h"
#include "support/temp_dir.h"

using namespace velmora;
using velmora::test::MessageBoxDriver;
using velmora::test::SimulatorProcess;
using velmora::test::TempDir;

namespace {

constexpr int kWait = 20000;

// Reloads the journal until the condition holds over its alarms (or the time is up).
bool WaitForJournal(AlarmJournalWindow* journal, const std::function<bool(const std::vector<history::AlarmRecord>&)>& ok,
                    int limitMs = kWait) {
  QElapsedTimer clock;
  clock.start();
  while (clock.elapsed() < limitMs) {
    QSignalSpy loaded(journal, &AlarmJournalWindow::Loaded);
    journal->Reload();
    if (!loaded.wait(5000)) return false;
    if (ok(journal->Model().Alarms())) return true;
    QTest::qWait(200);
  }
  return false;
}

QString Cell(AlarmJournalWindow* journal, int row, JournalColumn column) {
  return journal->Model().index(row, static_cast<int>(column)).data().toString();
}

QString CountText(CVelmoraDlg& window) {
  QLabel* label = window.findChild<QLabel*>("alarmCountLabel");
  return label->isVisible() ? label->text() : QString();
}

}  // namespace

class AlarmJournalTest : public QObject {
  Q_OBJECT

 private slots:
  void RaiseClearAcknowledgeAndOfflineSurviveARestart() {
    TempDir dir;
    SetDeviceDirectory(dir.path());
    SimulatorProcess sim({"--tcp", "127.0.0.1:0", "--unit", "1:QX-4CV-R1:current=2/2,voltage=220"});
    DeviceConfig device;
    device.Id = "CV1";
    device.Name = "二号配电柜";
    device.Model = 11;
    device.Interface = kInterfaceEthernet;
    device.Ip = "127.0.0.1";
    device.TcpPort = sim.TcpPort(0);
    device.Slave = 1;
    device.Interval = 100;
    device.Channels[0].ChName = "进线A";
    device.Channels[0].IMax = {true, 5.0};
    const std::string config = dir.File("Velmora.ini");
    QVERIFY(SaveConfiguration(config, {device}));  // [History] with its defaults: recording on

    std::vector<history::AlarmRecord> acknowledged;
    {
      CVelmoraDlg window(config);
      window.show();
      QVERIFY(QTest::qWaitForWindowExposed(&window));
      window.StartCommand();
      QTRY_VERIFY_WITH_TIMEOUT(window.DeviceTable()[0].online == 1, kWait);

      window.findChild<QPushButton*>("alarmJournalButton")->click();
      AlarmJournalWindow* journal = window.Views().Journal();
      QVERIFY(journal != nullptr && journal->isVisible());
      QVERIFY(WaitForJournal(journal, [](const auto& alarms) { return alarms.empty(); }));
      QCOMPARE(CountText(window), QString());

      // Above the limit: one active channel alarm, not acknowledged, counted in the status line.
      QCOMPARE(QString::fromStdString(sim.Command("values 0 1 current=7/2")), QString("ok"));
      QVERIFY(WaitForJournal(journal, [](const auto& alarms) { return alarms.size() == 1; }));
      QCOMPARE(Cell(journal, 0, JournalColumn::State), QString("活动"));
      QCOMPARE(Cell(journal, 0, JournalColumn::Device), QString("二号配电柜 (CV1)"));
      QCOMPARE(Cell(journal, 0, JournalColumn::Channel), QString("01 进线A"));
      QCOMPARE(Cell(journal, 0, JournalColumn::Quantity), QString("电流"));
      QCOMPARE(Cell(journal, 0, JournalColumn::Alarm), QString("电流超上限"));
      QCOMPARE(Cell(journal, 0, JournalColumn::Value), QString("7.00 A"));
      QCOMPARE(Cell(journal, 0, JournalColumn::Limit), QString("5.00 A"));
      QCOMPARE(Cell(journal, 0, JournalColumn::Cleared), QString("--"));
      QVERIFY(Cell(journal, 0, JournalColumn::Duration).endsWith("(持续中)"));
      QCOMPARE(Cell(journal, 0, JournalColumn::AcknowledgedBy), QString("--"));
      QTRY_COMPARE_WITH_TIMEOUT(CountText(window).contains("未确认报警 1"), true, kWait);

      // Back below the limit: cleared, still unacknowledged.
      QCOMPARE(QString::fromStdString(sim.Command("values 0 1 current=2/2")), QString("ok"));
      QVERIFY(WaitForJournal(journal, [](const auto& alarms) { return alarms.size() == 1 && !alarms[0].Active(); }));
      QCOMPARE(Cell(journal, 0, JournalColumn::State), QString("已清除"));
      QVERIFY(Cell(journal, 0, JournalColumn::Cleared) != QString("--"));
      QVERIFY(!journal->Model().Alarms()[0].acknowledgedMs);

      // The operator selects it and acknowledges it: time and login name are stored.
      journal->SelectAlarm(journal->Model().Alarms()[0].id);
      auto* ack = journal->findChild<QPushButton*>("ackButton");
      QVERIFY(ack->isEnabled());
      QSignalSpy changed(journal, &AlarmJournalWindow::JournalChanged);
      ack->click();
      QVERIFY(changed.wait(kWait));
      QVERIFY(WaitForJournal(journal, [](const auto& alarms) { return alarms.size() == 1 && alarms[0].acknowledgedMs; }));
      QCOMPARE(Cell(journal, 0, JournalColumn::AcknowledgedBy), QString::fromStdString(CurrentUserName()));
      QVERIFY(Cell(journal, 0, JournalColumn::AcknowledgedAt) != QString("--"));
      QTRY_COMPARE_WITH_TIMEOUT(CountText(window), QString(), kWait);

      // A module that stops answering is the alarm 通讯中断, with its downtime once it is back.
      QCOMPARE(QString::fromStdString(sim.Command("fault 0 1 silent")), QString("ok"));
      QTRY_VERIFY_WITH_TIMEOUT(window.DeviceTable()[0].online == 0, kWait);
      QTest::qWait(1000);
      QCOMPARE(QString::fromStdString(sim.Command("fault 0 1 none")), QString("ok"));
      QTRY_VERIFY_WITH_TIMEOUT(window.DeviceTable()[0].online == 1, kWait);
      QVERIFY(WaitForJournal(journal, [](const auto& alarms) {
        return alarms.size() == 2 && alarms[0].type == history::AlarmType::Offline && !alarms[0].Active();
      }));
      QCOMPARE(Cell(journal, 0, JournalColumn::Alarm), QString("通讯中断"));
      QCOMPARE(Cell(journal, 0, JournalColumn::Channel), QString("--"));
      QCOMPARE(Cell(journal, 0, JournalColumn::Value), QString("--"));
      const history::AlarmRecord& offline = journal->Model().Alarms()[0];
      QVERIFY(offline.DowntimeMs(0) >= 1000);
      QCOMPARE(Cell(journal, 0, JournalColumn::Duration), QString::fromStdString(FormatDuration(offline.DowntimeMs(0))));
      QTRY_COMPARE_WITH_TIMEOUT(CountText(window).contains("未确认报警 1"), true, kWait);

      // Filters: unacknowledged only, another time, one device.
      journal->SetStateFilter(JournalState::Unacknowledged);
      QVERIFY(WaitForJournal(journal, [](const auto& alarms) {
        return alarms.size() == 1 && alarms[0].type == history::AlarmType::Offline;
      }));
      journal->SetStateFilter(JournalState::All);
      journal->SetTimeFilter(JournalTime::Custom, UtcNowMs() - 48 * 3600000LL, UtcNowMs() - 24 * 3600000LL);
      QVERIFY(WaitForJournal(journal, [](const auto& alarms) { return alarms.empty(); }));
      journal->SetTimeFilter(JournalTime::Day);
      journal->SetDeviceFilter("CV1");
      QVERIFY(WaitForJournal(journal, [](const auto& alarms) { return alarms.size() == 2; }));

      // Everything acknowledged at once; the status line count goes.
      {
        MessageBoxDriver driver({QStringLiteral("是")});
        journal->findChild<QPushButton*>("ackAllButton")->click();
        QCOMPARE(driver.seen().size(), 1);
        QVERIFY(driver.seen()[0].text.endsWith(QStringLiteral("将确认的报警：1 条")));
      }
      QVERIFY(WaitForJournal(journal, [](const auto& alarms) {
        return alarms.size() == 2 && alarms[0].acknowledgedMs && alarms[1].acknowledgedMs;
      }));
      QTRY_COMPARE_WITH_TIMEOUT(CountText(window), QString(), kWait);
      acknowledged = journal->Model().Alarms();

      // The CSV export holds what is shown.
      const QString csvPath = QString::fromStdString(dir.File("journal.csv"));
      QString error;
      QVERIFY2(journal->ExportCsv(csvPath, error), qPrintable(error));
      QFile csv(csvPath);
      QVERIFY(csv.open(QIODevice::ReadOnly));
      const QStringList lines =
          QString::fromUtf8(csv.readAll()).remove(QChar(0xFEFF)).split("\r\n", Qt::SkipEmptyParts);
      QCOMPARE(lines.size(), 3);
      QCOMPARE(lines[0], QString("状态,发生时间,清除时间,设备,通道,物理量,报警,数值,限值,持续时间,确认时间,确认人"));
      QVERIFY2(lines[1].contains(",二号配电柜 (CV1),--,--,通讯中断,--,--,"), qPrintable(lines[1]));
      QVERIFY2(lines[2].contains(",01 进线A,电流,电流超上限,7.00 A,5.00 A,"), qPrintable(lines[2]));
      QVERIFY(lines[2].endsWith("," + QString::fromStdString(CurrentUserName())));
      window.StopCommand();
    }

    // Started again: the journal reads the same acknowledgements from the database.
    CVelmoraDlg again(config);
    again.show();
    QVERIFY(QTest::qWaitForWindowExposed(&again));
    again.findChild<QPushButton*>("alarmJournalButton")->click();
    AlarmJournalWindow* journal = again.Views().Journal();
    QVERIFY(WaitForJournal(journal, [](const auto& alarms) { return alarms.size() == 2; }));
    // (The offline alarm's value and limit are NaN, so the records are compared field by field.)
    const std::vector<history::AlarmRecord>& after = journal->Model().Alarms();
    for (std::size_t i = 0; i < acknowledged.size(); ++i) {
      QCOMPARE(after[i].id, acknowledged[i].id);
      QCOMPARE(after[i].raisedMs, acknowledged[i].raisedMs);
      QCOMPARE(after[i].clearedMs, acknowledged[i].clearedMs);
      QCOMPARE(after[i].acknowledgedMs, acknowledged[i].acknowledgedMs);
      QCOMPARE(after[i].acknowledgedBy, acknowledged[i].acknowledgedBy);
      QCOMPARE(after[i].text, acknowledged[i].text);
    }
    QCOMPARE(CountText(again), QString());
  }
};

QTEST_MAIN(AlarmJournalTest)
#include "alarm_journal_test.moc"
