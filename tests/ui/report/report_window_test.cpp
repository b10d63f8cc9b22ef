// The report window against a history written at chosen times: the recorded devices listed, a day
// computed in the background, the preview's pages, the workbook and the PDF it saves (read back with
// unzip and pdftotext); the main window writing the scheduled report of the day before, after
// midnight by an injected clock, with a line in its log.
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QPrintPreviewWidget>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include "config/config_store.h"
#include "main/station_views.h"
#include "main/velmora_dlg.h"
#include "recorded_history.h"
#include "report/report_window.h"
#include "support/history/sqlite_file.h"
#include "support/temp_dir.h"

using namespace velmora;
using velmora::test::TempDir;

namespace {

constexpr std::int64_t kMinute = 60000;
constexpr std::int64_t kHour = 60 * kMinute;
constexpr int kWait = 30000;

QString Run(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  process.waitForFinished(kWait);
  return QString::fromUtf8(process.readAllStandardOutput());
}

// A day of one device: 08:00 to 10:00 local, a reading a minute, channel 1 at 2.5 A.
std::int64_t WriteHistory(const std::string& path) {
  const std::int64_t day = *report::LocalMidnight(2026, 6, 10);
  test::RecordedHistory history(
      path, {test::ReportDevice("DEV001", "进线柜"), test::ReportDevice("DEV002", "出线柜")});
  for (std::int64_t t = day + 8 * kHour; t < day + 10 * kHour; t += kMinute) {
    history.Reading("DEV001", t, {2.5, 1, 1, 1}, {230, 230, 230, 230});
    history.Reading("DEV002", t, {0.5, 1, 1, 1}, {231, 231, 231, 231});
  }
  history.Run(day + 8 * kHour, day + 10 * kHour);
  return day;
}

}  // namespace

class ReportWindowTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { zone_ = std::make_unique<test::ScopedTimeZone>("Europe/Berlin"); }
  void cleanupTestCase() { zone_.reset(); }

  void BuildsPreviewsAndSavesADay() {
    TempDir dir;
    const std::string db = dir.File("VelmoraHistory.db");
    const std::int64_t day = WriteHistory(db);
    ReportWindow window(db, "测试站");
    QSignalSpy loaded(&window, &ReportWindow::DevicesLoaded);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(loaded.count() > 0 || loaded.wait(kWait));
    QCOMPARE(window.DeviceList()->count(), 2);
    QCOMPARE(window.DeviceList()->item(0)->text(), QStringLiteral("DEV001  进线柜"));
    QVERIFY(!window.findChild<QPushButton*>("reportSaveXlsx")->isEnabled());

    window.SetPeriod(ReportPeriodChoice::Day, day + kHour);
    // Every device unticked: the window asks for one rather than reporting them all.
    for (int i = 0; i < window.DeviceList()->count(); ++i)
      window.DeviceList()->item(i)->setCheckState(Qt::Unchecked);
    window.findChild<QPushButton*>("reportBuild")->click();
    QCOMPARE(window.Message(), QStringLiteral("请至少选择一台设备"));
    QVERIFY(!window.Busy());
    QVERIFY(!window.HasReport());
    window.SetDevices({"DEV001"});
    QSignalSpy built(&window, &ReportWindow::Built);
    window.findChild<QPushButton*>("reportBuild")->click();
    QVERIFY(built.wait(kWait));
    QVERIFY2(window.HasReport(), qPrintable(window.Message()));
    const report::Report& r = *window.CurrentReport();
    QCOMPARE(r.period.label, std::string("2026-06-10"));
    QCOMPARE(r.devices.size(), std::size_t{1});
    QCOMPARE(r.devices[0].runMs, 2 * kHour);
    QCOMPARE(r.channels[0].current.stats.mean, 2.5);
    QVERIFY(window.findChild<QPushButton*>("reportSaveXlsx")->isEnabled());
    QVERIFY(window.Message().contains("日报表 2026-06-10"));
    QTRY_VERIFY_WITH_TIMEOUT(window.PreviewPages() >= 2,
                             kWait);  // summary and tables, then the hourly tables
    if (const QByteArray shots = qgetenv("VELMORA_SCREENSHOT_DIR"); !shots.isEmpty()) {
      QDir().mkpath(QString::fromUtf8(shots));
      window.grab().save(QString::fromUtf8(shots) + "/report-window.png");
    }

    QString error;
    const QString xlsx = QString::fromStdString(dir.File("day.xlsx"));
    QVERIFY2(window.SaveWorkbook(xlsx, error), qPrintable(error));
    const QString sheet = Run("unzip", {"-p", xlsx, "xl/worksheets/sheet2.xml"});
    QVERIFY(sheet.contains("<c r=\"A9\" t=\"inlineStr\"><is><t>DEV001</t>"));
    QVERIFY(!sheet.contains("DEV002"));
    const QString pdf = QString::fromStdString(dir.File("day.pdf"));
    QVERIFY2(window.SavePdf(pdf, error), qPrintable(error));
    const QString text = Run("pdftotext", {"-layout", pdf, "-"});
    QVERIFY2(text.contains("日报表 2026-06-10") && text.contains("进线柜") && text.contains("第 1 页"),
             qPrintable(text));

    // A file that cannot be written is refused with the reason.
    QVERIFY(!window.SaveWorkbook(QString::fromStdString(dir.File("no/such/folder/x.xlsx")), error));
    QVERIFY(error.contains("no/such/folder"));
  }

  // A current-only device beside one with voltage saved as PDF; a damaged page of the events index:
  // the window names the file and shows no report.
  void MixedDevicesAndReadErrorsAreShown() {
    TempDir dir;
    const std::string db = dir.File("VelmoraHistory.db");
    const std::int64_t day = *report::LocalMidnight(2026, 6, 10);
    DeviceConfig currentOnly = test::ReportDevice("DEV003", "照明");
    currentOnly.Model = 2;  // QX-12C-E1: twelve currents, no voltage
    NormaliseDevice(currentOnly);
    {
      test::RecordedHistory history(db, {test::ReportDevice("DEV001", "进线柜"), currentOnly});
      for (std::int64_t t = day + 8 * kHour; t < day + 9 * kHour; t += kMinute) {
        history.Reading("DEV001", t, {2.5, 1, 1, 1}, {230, 230, 230, 230});
        history.Reading("DEV003", t, std::vector<double>(12, 0.5), {});
      }
      history.Run(day + 8 * kHour, day + 9 * kHour);
    }
    ReportWindow window(db, "测试站");
    QSignalSpy built(&window, &ReportWindow::Built);
    window.SetPeriod(ReportPeriodChoice::Day, day + kHour);
    window.Build();
    QVERIFY(built.wait(kWait));
    QVERIFY2(window.HasReport(), qPrintable(window.Message()));
    QString error;
    const QString pdf = QString::fromStdString(dir.File("mixed.pdf"));
    QVERIFY2(window.SavePdf(pdf, error), qPrintable(error));
    // The events index's root page overwritten: the report ends with the file's name.
    QFile file(QString::fromStdString(db));
    QVERIFY(file.open(QIODevice::ReadWrite));
    QByteArray bytes = file.readAll();
    const int pageSize = (static_cast<unsigned char>(bytes[16]) << 8) | static_cast<unsigned char>(bytes[17]);
    const std::int64_t root =
        test::QueryInt64(db, "SELECT rootpage FROM sqlite_schema WHERE name = 'events_by_time'");
    QVERIFY(root > 1);
    bytes.replace((static_cast<int>(root) - 1) * pageSize, pageSize, QByteArray(pageSize, '\xFF'));
    QVERIFY(file.seek(0));
    QCOMPARE(file.write(bytes), bytes.size());
    file.close();
    window.Build();
    QVERIFY(built.wait(kWait));
    QVERIFY(!window.HasReport());
    QVERIFY2(window.Message().contains(QString::fromStdString(db)), qPrintable(window.Message()));
  }

  void MainWindowWritesThePreviousDayAfterMidnight() {
    TempDir dir;
    const std::int64_t day = WriteHistory(dir.File("VelmoraHistory.db"));
    StationSettings settings;
    settings.report.daily = true;
    settings.report.formats = "xlsx,pdf";
    QVERIFY(SaveConfiguration(dir.File("Velmora.ini"), {}, settings));
    CVelmoraDlg window(dir.File("Velmora.ini"));
    QSignalSpy lines(&window.Views(), &StationViews::LogLine);
    const QString folder = QString::fromStdString(dir.File("Reports"));
    const QString xlsx = folder + "/velmora-day-2026-06-10.xlsx";

    window.Views().RunScheduledReports(day + 24 * kHour - kMinute);  // 23:59: the 9th, an empty day
    QTRY_VERIFY_WITH_TIMEOUT(!window.Views().SchedulingReports(), kWait);
    QVERIFY(!QFileInfo::exists(xlsx));
    window.Views().RunScheduledReports(day + 24 * kHour + 3 * kMinute);  // 00:03 on the 11th
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(xlsx), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(folder + "/velmora-day-2026-06-10.pdf"), kWait);
    QTRY_VERIFY_WITH_TIMEOUT(!window.Views().SchedulingReports(), kWait);
    // The files are written in the background and logged when the result reaches the window's
    // thread, which may come a moment after the files are there. The log may show both files of
    // the day in one entry, a line each.
    const auto logLines = [&lines] {
      QStringList texts;
      for (const auto& line : lines) texts << line.at(0).toString();
      return texts.join('\n').split('\n');
    };
    QTRY_VERIFY_WITH_TIMEOUT(logLines().contains("已生成报表：" + xlsx), kWait);
    const QString text = Run("pdftotext", {folder + "/velmora-day-2026-06-10.pdf", "-"});
    QVERIFY2(text.contains("DEV002"), qPrintable(text));
  }

 private:
  std::unique_ptr<test::ScopedTimeZone> zone_;
};

QTEST_MAIN(ReportWindowTest)
#include "report_window_test.moc"
