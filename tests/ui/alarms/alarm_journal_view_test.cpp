// The alarm journal window over journals written through the recorder's store, offscreen with real
// widgets: 全部确认 acknowledges what the filters show and asks first with the count; a refresh
// that brings a new alarm keeps the selection on its alarm and the rows under the pointer in place,
// so that a click acknowledges the alarm looked at; the default view lists every active alarm
// beyond its latest 5,000 and counts the truth; the CSV export holds every alarm the filters take.

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include <algorithm>
#include <set>

#include "alarms/alarm_journal_window.h"
#include "history/alarm_queries.h"
#include "history/history_reader.h"
#include "main/message_box_driver.h"
#include "platform/os_user.h"
#include "support/history/alarm_rows.h"
#include "support/temp_dir.h"

using namespace velmora;
using velmora::test::AlarmRow;
using velmora::test::MessageBoxDriver;
using velmora::test::TempDir;

namespace {

constexpr std::int64_t kMinuteMs = 60000;
constexpr int kWait = 20000;

std::vector<history::AlarmRecord> AllAlarms(const std::string& path) {
  history::HistoryReader reader;
  std::string message;
  std::vector<history::AlarmRecord> alarms;
  if (reader.Open(path, message)) reader.ReadAlarms({}, alarms, message);
  return alarms;
}

std::set<std::int64_t> AcknowledgedIds(const std::string& path) {
  std::set<std::int64_t> ids;
  for (const history::AlarmRecord& a : AllAlarms(path)) {
    if (a.acknowledgedMs) ids.insert(a.id);
  }
  return ids;
}

bool Reloaded(AlarmJournalWindow& journal) {
  QSignalSpy loaded(&journal, &AlarmJournalWindow::Loaded);
  journal.Reload();
  return loaded.wait(kWait);
}

std::vector<std::int64_t> SelectedIds(AlarmJournalWindow& journal) {
  std::vector<std::int64_t> ids;
  for (const QModelIndex& row : journal.Table()->selectionModel()->selectedRows()) {
    ids.push_back(journal.Model().Alarms()[static_cast<std::size_t>(row.row())].id);
  }
  return ids;
}

QString Summary(AlarmJournalWindow& journal) { return journal.findChild<QLabel*>("summary")->text(); }

QPoint RowCentre(AlarmJournalWindow& journal, int row) {
  return journal.Table()->visualRect(journal.Model().index(row, 1)).center();
}

}  // namespace

class AlarmJournalViewTest : public QObject {
  Q_OBJECT

 private slots:
  void AcknowledgeAllTakesTheFiltersAndAsks_data() {
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("time");
    QTest::addColumn<int>("expected");
    // Device A: 100 cleared alarms over the last two days and one still active; device B: one
    // cleared alarm an hour ago.
    QTest::newRow("one device") << "B" << int(JournalState::All) << int(JournalTime::All) << 1;
    QTest::newRow("active only") << "" << int(JournalState::Active) << int(JournalTime::All) << 1;
    QTest::newRow("the last 24 hours of one device")
        << "A" << int(JournalState::All) << int(JournalTime::Day) << 51;
    QTest::newRow("everything") << "" << int(JournalState::Unacknowledged) << int(JournalTime::All) << 102;
  }

  void AcknowledgeAllTakesTheFiltersAndAsks() {
    QFETCH(QString, device);
    QFETCH(int, state);
    QFETCH(int, time);
    QFETCH(int, expected);
    TempDir dir;
    const std::string path = dir.File("VelmoraHistory.db");
    const std::int64_t now = UtcNowMs();
    std::vector<AlarmRow> rows;
    for (int i = 0; i < 100; ++i) {
      const std::int64_t raised = now - 48 * 60 * kMinuteMs + 1 + i * 29 * kMinuteMs;
      rows.push_back({"A", raised, raised + kMinuteMs});
    }
    rows.push_back({"B", now - 60 * kMinuteMs, now - 59 * kMinuteMs});
    rows.push_back({"A", now - 10 * kMinuteMs, 0});
    std::string message;
    QVERIFY2(test::WriteAlarmRows(path, rows, message), message.c_str());

    AlarmJournalWindow journal(path, [] { return std::vector<DeviceConfig>{}; });
    journal.show();
    QVERIFY(QTest::qWaitForWindowExposed(&journal));
    journal.SetDeviceFilter(device.toStdString());
    journal.SetStateFilter(static_cast<JournalState>(state));
    journal.SetTimeFilter(static_cast<JournalTime>(time));
    QVERIFY(Reloaded(journal));
    QCOMPARE(journal.Counts().unacknowledged, std::int64_t{expected});
    QVERIFY2(Summary(journal).contains(QStringLiteral("未确认 %1 条").arg(expected)),
             qPrintable(Summary(journal)));
    auto* ackAll = journal.findChild<QPushButton*>("ackAllButton");
    QVERIFY(ackAll->isEnabled());

    // Asked first, naming the count; No leaves everything as it was.
    {
      MessageBoxDriver driver({QStringLiteral("否")});
      ackAll->click();
      QCOMPARE(driver.seen().size(), 1);
      QVERIFY2(driver.seen()[0].text.contains(QStringLiteral("将确认的报警：%1 条").arg(expected)),
               qPrintable(driver.seen()[0].text));
      QCOMPARE(driver.seen()[0].defaultButton, QStringLiteral("否"));
    }
    QVERIFY(Reloaded(journal));
    QVERIFY(AcknowledgedIds(path).empty());

    // An alarm raised after the journal was read, which the filters would take, is not part of
    // what the operator agreed to.
    const std::string later = device.isEmpty() ? std::string("B") : device.toStdString();
    QVERIFY2(test::WriteAlarmRows(path, {{later, now + 1, 0}}, message), message.c_str());
    QSignalSpy acknowledged(&journal, &AlarmJournalWindow::AlarmsAcknowledged);
    {
      MessageBoxDriver driver({QStringLiteral("是")});
      ackAll->click();
      QCOMPARE(driver.seen().size(), 1);
    }
    QVERIFY(acknowledged.wait(kWait));
    QCOMPARE(acknowledged[0][0].toLongLong(), qint64{expected});

    // Exactly what the filters showed: the alarms of the view, by id.
    std::set<std::int64_t> shown;
    for (const history::AlarmRecord& a : AllAlarms(path)) {
      const bool deviceOk = device.isEmpty() || a.deviceId == device.toStdString();
      const bool stateOk = state != int(JournalState::Active) || a.Active();
      const bool timeOk =
          time != int(JournalTime::Day) || !a.clearedMs || *a.clearedMs >= now - 24 * 60 * kMinuteMs;
      if (deviceOk && stateOk && timeOk && a.raisedMs <= now) shown.insert(a.id);
    }
    QCOMPARE(int(shown.size()), expected);
    QCOMPARE(AcknowledgedIds(path), shown);
  }

  void ARefreshKeepsTheSelectionAndTheRowsUnderThePointer() {
    TempDir dir;
    const std::string path = dir.File("VelmoraHistory.db");
    const std::int64_t now = UtcNowMs();
    std::vector<AlarmRow> rows;
    for (int i = 0; i < 40; ++i) {
      const std::int64_t raised = now - 120 * kMinuteMs + i * kMinuteMs;
      rows.push_back({"A" + std::to_string(i % 3), raised, raised + 1000});
    }
    std::string message;
    QVERIFY2(test::WriteAlarmRows(path, rows, message), message.c_str());
    AlarmJournalWindow journal(path, [] { return std::vector<DeviceConfig>{}; });
    journal.show();
    QVERIFY(QTest::qWaitForWindowExposed(&journal));
    QVERIFY(Reloaded(journal));
    QTableView* table = journal.Table();
    QCOMPARE(journal.Model().rowCount(), 40);

    // The operator clicks the fourth row, then a refresh brings a new alarm on top.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, RowCentre(journal, 3));
    const std::int64_t looked = journal.Model().Alarms()[3].id;
    const std::int64_t top = journal.Model().Alarms()[0].id;
    QCOMPARE(SelectedIds(journal), std::vector<std::int64_t>{looked});
    QTest::mouseMove(journal.findChild<QLabel*>("summary"));  // the pointer off the list
    QVERIFY(!table->viewport()->underMouse());
    QVERIFY2(test::WriteAlarmRows(path, {{"NEW", now - 1000, 0}}, message), message.c_str());
    QVERIFY(Reloaded(journal));
    QCOMPARE(journal.Model().rowCount(), 41);
    QCOMPARE(journal.Model().RowOfId(looked), 4);
    QCOMPARE(SelectedIds(journal), std::vector<std::int64_t>{looked});
    // The rows seen stay where they were: the new alarm is above them.
    QCOMPARE(journal.Model().Alarms()[static_cast<std::size_t>(table->rowAt(0))].id, top);
    journal.findChild<QPushButton*>("ackButton")->click();
    QTRY_COMPARE_WITH_TIMEOUT(AcknowledgedIds(path), std::set<std::int64_t>{looked}, kWait);
    QVERIFY(Reloaded(journal));

    // Nothing selected, at the top of the list, the pointer resting on the third row: a refresh
    // with another new alarm moves nothing under it, and says what waits.
    table->clearSelection();
    table->scrollToTop();
    QVERIFY(Reloaded(journal));
    QCOMPARE(journal.Model().rowCount(), 41);
    const QPoint pointer = RowCentre(journal, 2);
    QTest::mouseMove(table->viewport(), pointer);
    QTRY_VERIFY(table->viewport()->underMouse());
    const std::int64_t underPointer = journal.Model().Alarms()[2].id;
    QVERIFY2(test::WriteAlarmRows(path, {{"NEWER", now - 500, 0}}, message), message.c_str());
    QVERIFY(Reloaded(journal));
    QCOMPARE(journal.WaitingRows(), 1);
    QCOMPARE(journal.Model().rowCount(), 41);
    QCOMPARE(journal.Model().Alarms()[static_cast<std::size_t>(table->indexAt(pointer).row())].id,
             underPointer);
    QVERIFY2(Summary(journal).contains(QStringLiteral("新报警 1 条")), qPrintable(Summary(journal)));
    QVERIFY(Summary(journal).contains(QStringLiteral("共 42 条")));
    // Its click and acknowledgement are for the alarm it rests on.
    QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, pointer);
    QCOMPARE(SelectedIds(journal), std::vector<std::int64_t>{underPointer});
    journal.findChild<QPushButton*>("ackButton")->click();
    QTRY_COMPARE_WITH_TIMEOUT(AcknowledgedIds(path), (std::set<std::int64_t>{looked, underPointer}), kWait);

    // Once the pointer leaves, the new alarm is listed; the selection stays on its alarm.
    QTest::mouseMove(journal.findChild<QLabel*>("summary"));
    QTRY_COMPARE(journal.Model().rowCount(), 42);
    QCOMPARE(journal.WaitingRows(), 0);
    QCOMPARE(SelectedIds(journal), std::vector<std::int64_t>{underPointer});
  }

  void TheDefaultViewListsEveryActiveAlarmAndExportsEverything() {
    TempDir dir;
    const std::string path = dir.File("VelmoraHistory.db");
    const std::int64_t now = UtcNowMs();
    // Twenty devices offline for a day (the oldest alarms), then 6,000 short alarms.
    std::vector<AlarmRow> rows;
    for (int i = 0; i < 20; ++i)
      rows.push_back({"OFF" + std::to_string(i), now - 24 * 60 * kMinuteMs + i, 0});
    for (int i = 0; i < 6000; ++i) {
      const std::int64_t raised = now - 6000 * 10000LL + i * 10000LL;
      rows.push_back({"A", raised, raised + 5000});
    }
    std::string message;
    QVERIFY2(test::WriteAlarmRows(path, rows, message), message.c_str());
    AlarmJournalWindow journal(path, [] { return std::vector<DeviceConfig>{}; });
    journal.show();
    QVERIFY(QTest::qWaitForWindowExposed(&journal));
    QVERIFY(Reloaded(journal));
    QCOMPARE(journal.Model().rowCount(), 5020);
    const auto& alarms = journal.Model().Alarms();
    QCOMPARE(std::count_if(alarms.begin(), alarms.end(), [](const auto& a) { return a.Active(); }), 20);
    QCOMPARE(journal.Counts().total, std::int64_t{6020});
    QCOMPARE(journal.Counts().active, std::int64_t{20});
    QVERIFY2(Summary(journal).startsWith(QStringLiteral("共 6020 条    活动 20 条    未确认 6020 条")),
             qPrintable(Summary(journal)));
    QVERIFY2(Summary(journal).contains(QStringLiteral("列出最近的 5000 条和全部活动报警")),
             qPrintable(Summary(journal)));

    // Both exports hold every alarm, the oldest included.
    const QString direct = QString::fromStdString(dir.File("direct.csv"));
    QString error;
    QVERIFY2(journal.ExportCsv(direct, error), qPrintable(error));
    const QString background = QString::fromStdString(dir.File("background.csv"));
    QSignalSpy exported(&journal, &AlarmJournalWindow::Exported);
    journal.ExportCsvInBackground(background);
    QVERIFY(!journal.findChild<QPushButton*>("exportButton")->isEnabled());
    QVERIFY(exported.wait(kWait));
    QCOMPARE(exported[0][0].toBool(), true);
    QVERIFY(journal.findChild<QPushButton*>("exportButton")->isEnabled());
    for (const QString& csvPath : {direct, background}) {
      QFile csv(csvPath);
      QVERIFY(csv.open(QIODevice::ReadOnly));
      const QStringList lines = QString::fromUtf8(csv.readAll()).split("\r\n", Qt::SkipEmptyParts);
      QCOMPARE(lines.size(), 6021);
      QCOMPARE(lines.filter(QStringLiteral(",OFF")).size(), 20);
    }

    // A folder that cannot be written: the export says so.
    MessageBoxDriver driver;
    journal.ExportCsvInBackground(QString::fromStdString(dir.File("missing/folder/x.csv")));
    QTRY_COMPARE_WITH_TIMEOUT(exported.size(), 2, kWait);
    QCOMPARE(driver.seen().size(), 1);
    QCOMPARE(exported[1][0].toBool(), false);
    QVERIFY(!exported[1][1].toString().isEmpty());
  }
};

QTEST_MAIN(AlarmJournalViewTest)
#include "alarm_journal_view_test.moc"
