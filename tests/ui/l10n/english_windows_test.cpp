// Every window in English: no text the operator sees is left in Chinese, and no text is cut by
// its control. The windows run offscreen on real files, with acquisition against closed
// loopback ports and missing COM ports so that the core's own messages reach the log; the trend,
// the alarm journal and the main window's alarm count read a history database recorded through the
// real recorder. The main window's button row is checked at the smallest window size too.
//
// With VELMORA_SCREENSHOT_DIR set, a picture of each window is saved there (docs/screenshots/en).

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTableView>
#include <QTableWidget>
#include <QTest>
#include <QTextDocument>
#include <QTimer>

#include "about/about_dlg.h"
#include "about/ui_fonts.h"
#include "about/ui_language.h"
#include "alarms/alarm_journal_window.h"
#include "button_row.h"
#include "common/time_range_dialog.h"
#include "config/config_store.h"
#include "config/station_settings.h"
#include "editor/comm_test_text.h"
#include "editor/device_edit_dlg.h"
#include "editor/editor_message.h"
#include "history/history_reader.h"
#include "l10n/message_patterns.h"
#include "main/app_icon.h"
#include "main/list_texts.h"
#include "main/list_view_base.h"
#include "main/main_layout.h"
#include "main/realtime_list_model.h"
#include "main/velmora_dlg.h"
#include "modbus/device_reading.h"
#include "model/channel_rules.h"
#include "model/model_catalogue.h"
#include "platform/com_ports.h"
#include "platform/os_user.h"
#include "report/report_window.h"
#include "settings/settings_dlg.h"
#include "stats/comm_stats_window.h"
#include "support/history/synthetic_history.h"
#include "support/mosquitto_broker.h"
#include "support/temp_dir.h"
#include "trend/history_trend_source.h"
#include "trend/trend_export.h"
#include "trend/trend_window.h"

using namespace velmora;
using velmora::test::TempDir;

namespace {

bool HasChinese(const QString& text) {
  for (QChar c : text) {
    const char16_t u = c.unicode();
    if ((u >= 0x3000 && u <= 0x9FFF) || (u >= 0xFF00 && u <= 0xFFEF)) return true;
  }
  return false;
}

// A loopback port that nothing listens on.
int ClosedLoopbackPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  close(fd);
  return ntohs(address.sin_port);
}

QString LogText(const QListWidget& log) {
  QStringList lines;
  for (int i = 0; i < log.count(); ++i) lines << log.item(i)->text();
  return lines.join('\n');
}

void SaveScreenshot(QWidget* widget, const QString& name) {
  const QString dir = qEnvironmentVariable("VELMORA_SCREENSHOT_DIR");
  if (dir.isEmpty()) return;
  QDir().mkpath(dir);
  widget->grab().save(dir + "/" + name + ".png");
}

// What is wrong with the texts of a window and its visible controls.
class TextChecker {
 public:
  void Check(QWidget* window) {
    where_ = window->objectName().isEmpty() ? QString::fromLatin1(window->metaObject()->className())
                                            : window->objectName();
    Text(window->windowTitle(), "window title");
    CheckWidget(window);
    for (QWidget* widget : window->findChildren<QWidget*>()) {
      if (widget->isVisibleTo(window)) CheckWidget(widget);
    }
  }

  // A text shown somewhere the checker cannot see by itself (a message box, a listing).
  void Text(const QString& text, const QString& what) {
    if (HasChinese(text)) problems << QStringLiteral("%1 %2: Chinese text \"%3\"").arg(where_, what, text);
  }

  QStringList problems;

 private:
  void Fits(QWidget* widget, const QString& text, int needed, int available) {
    if (needed > available) {
      problems << QStringLiteral("%1 %2: \"%3\" needs %4 px, has %5")
                      .arg(where_, widget->objectName(), text)
                      .arg(needed)
                      .arg(available);
    }
  }

  void CheckWidget(QWidget* widget) {
    const QFontMetrics metrics(widget->font());
    const QString name = widget->objectName();
    if (auto* label = qobject_cast<QLabel*>(widget); label != nullptr && !label->text().isEmpty()) {
      if (label->textFormat() != Qt::PlainText && Qt::mightBeRichText(label->text())) {
        // As the label lays it out: the plain text it shows, at the width its markup takes.
        QTextDocument document;
        document.setDefaultFont(label->font());
        document.setDocumentMargin(0);
        document.setHtml(label->text());
        Text(document.toPlainText(), name);
        Fits(label, document.toPlainText(), static_cast<int>(std::ceil(document.idealWidth())),
             label->contentsRect().width());
        return;
      }
      Text(label->text(), name);
      if (label->wordWrap()) {
        Fits(label, label->text(), label->heightForWidth(label->contentsRect().width()),
             label->contentsRect().height());
      } else {
        for (const QString& line : label->text().split('\n')) {
          Fits(label, line, metrics.horizontalAdvance(line), label->contentsRect().width());
        }
      }
    } else if (auto* check = qobject_cast<QCheckBox*>(widget)) {
      Text(check->text(), name);
      Fits(check, check->text(), check->sizeHint().width(), check->width());
    } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
      Text(button->text(), name);
      // The frame on both sides.
      Fits(button, button->text(), metrics.horizontalAdvance(button->text()) + 8, button->width());
    } else if (auto* group = qobject_cast<QGroupBox*>(widget)) {
      Text(group->title(), name);
      Fits(group, group->title(), metrics.horizontalAdvance(group->title()) + 16, group->width());
    } else if (auto* combo = qobject_cast<QComboBox*>(widget)) {
      for (int i = 0; i < combo->count(); ++i) Text(combo->itemText(i), name);
      const int arrow = combo->style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 8;
      Fits(combo, combo->currentText(), metrics.horizontalAdvance(combo->currentText()) + arrow,
           combo->width());
    } else if (auto* edit = qobject_cast<QLineEdit*>(widget); edit != nullptr && edit->text().isEmpty()) {
      // The hint an empty field shows, within its frame.
      Text(edit->placeholderText(), name);
      Fits(edit, edit->placeholderText(), metrics.horizontalAdvance(edit->placeholderText()) + 12, edit->width());
    } else if (auto* spin = qobject_cast<QAbstractSpinBox*>(widget)) {
      const QString text = spin->text();
      Text(text, name);
      const int arrows = spin->style()->pixelMetric(QStyle::PM_ScrollBarExtent) + 8;
      Fits(spin, text, metrics.horizontalAdvance(text) + arrows, spin->width());
    } else if (auto* list = qobject_cast<QListWidget*>(widget)) {
      for (int i = 0; i < list->count(); ++i) Text(list->item(i)->text(), name);
    } else if (auto* view = qobject_cast<QAbstractItemView*>(widget);
               view != nullptr && view->model() != nullptr) {
      CheckView(view);
    }
  }

  void CheckView(QAbstractItemView* view) {
    QAbstractItemModel* model = view->model();
    const QString name = view->objectName();
    for (int row = 0; row < model->rowCount(); ++row) {
      for (int column = 0; column < model->columnCount(); ++column) {
        Text(model->index(row, column).data().toString(), name);
      }
    }
    auto* table = qobject_cast<QTableView*>(view);
    if (table == nullptr || table->horizontalHeader()->isHidden()) return;
    const QHeaderView* header = table->horizontalHeader();
    const QFontMetrics metrics(header->font());
    for (int column = 0; column < model->columnCount(); ++column) {
      const QString text = model->headerData(column, Qt::Horizontal).toString();
      Text(text, name + " header");
      if (!header->isSectionHidden(column)) {
        Fits(view, text, metrics.horizontalAdvance(text) + 8, header->sectionSize(column));
      }
    }
  }

  QString where_;

 public:
  // The cells of a list whose texts are the window's own (the delegates keep 6 px on each side;
  // the first row of the device list is bold).
  void CellsFit(QTableView* view, const QList<int>& columns, bool allColumnsOfFirstRow) {
    QAbstractItemModel* model = view->model();
    QFont bold = view->font();
    bold.setBold(true);
    for (int row = 0; row < model->rowCount(); ++row) {
      for (int column = 0; column < model->columnCount(); ++column) {
        const bool firstRow = row == 0 && allColumnsOfFirstRow;
        if (!firstRow && !columns.contains(column)) continue;
        const QModelIndex index = model->index(row, column);
        const QString text = index.data().toString();
        const QVariant own = index.data(Qt::FontRole);  // a bold row of the model's own
        const QFontMetrics metrics(firstRow ? bold : own.isValid() ? own.value<QFont>() : view->font());
        Fits(view, text, metrics.horizontalAdvance(text) + 12, view->columnWidth(column));
      }
    }
  }

  // A list of the main window: every cell fits its column (the realtime list's device names wrap
  // in their merged cells), every column is as wide as its texts need (those it shows later, such
  // as a current and a voltage alarm at once, included), and every column is in view without
  // scrolling.
  void ListFits(ListViewBase* view, bool deviceList) {
    CellsFit(view, deviceList ? QList<int>{0, 1, 2, 3, 4, 5} : QList<int>{1, 2, 3, 4, 5}, deviceList);
    // As the delegates draw them: 6 pixels kept on each side, shortened with an ellipsis when the
    // rest is too narrow.
    QFont boldFont = view->font();
    boldFont.setBold(true);
    for (int row = 0; row < view->model()->rowCount(); ++row) {
      for (int c = deviceList ? 0 : 1; c < 6; ++c) {
        const QString text = view->model()->index(row, c).data().toString();
        const QFontMetrics metrics(deviceList && row == 0 ? boldFont : view->font());
        if (metrics.elidedText(text, Qt::ElideRight, view->columnWidth(c) - 12) != text) {
          problems << QStringLiteral("%1 %2: \"%3\" shortened").arg(where_, view->objectName(), text);
        }
      }
    }
    const ColumnWidths needed = view->NeededWidths();
    for (int c = 0; c < 6; ++c) {
      Fits(view, QStringLiteral("column %1").arg(c), needed[static_cast<std::size_t>(c)],
           view->columnWidth(c));
    }
    if (view->horizontalScrollBar()->maximum() > 0) {
      problems << QStringLiteral("%1 %2: columns out of view (%3 px more than the list shows)")
                      .arg(where_, view->objectName())
                      .arg(view->horizontalScrollBar()->maximum());
    }
  }

  // Every header of a table fits its column, and every column is in view.
  void HeadersInView(QTableView* view) {
    const QFontMetrics metrics(view->horizontalHeader()->font());
    for (int c = 0; c < view->model()->columnCount(); ++c) {
      const QString text = view->model()->headerData(c, Qt::Horizontal).toString();
      Fits(view, text, metrics.horizontalAdvance(text) + 8, view->horizontalHeader()->sectionSize(c));
    }
    if (view->horizontalScrollBar()->maximum() > 0) {
      problems << QStringLiteral("%1 %2: columns out of view (%3 px more than the table shows)")
                      .arg(where_, view->objectName())
                      .arg(view->horizontalScrollBar()->maximum());
    }
  }

  void Where(const QString& where) { where_ = where; }
};

// Records each message box as it shows (and its picture), then answers it with its first button.
class MessageBoxAnswerer : public QObject {
 public:
  explicit MessageBoxAnswerer(TextChecker& checker, QString picture)
      : checker_(checker), picture_(std::move(picture)) {
    connect(&timer_, &QTimer::timeout, this, [this] {
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(widget);
        if (box == nullptr || !box->isVisible() || box == handled_) continue;
        handled_ = box;
        ++seen;
        checker_.Check(box);
        if (!picture_.isEmpty()) SaveScreenshot(box, picture_ + QString::number(seen));
        box->buttons().value(0)->click();
        return;
      }
    });
    timer_.start(20);
  }
  int seen = 0;

 private:
  TextChecker& checker_;
  QString picture_;
  QTimer timer_;
  QPointer<QMessageBox> handled_;
};

int ModelIdOfName(const std::string& name) { return FindModelByName(name)->modelId; }

std::string Device(int number, const std::string& id, const std::string& name, const std::string& model,
                   const std::string& link, bool enabled = true) {
  std::string section = "[Device" + std::to_string(number) + "]\nId=" + id + "\nName=" + name +
                        "\nModel=" + model + "\nEnabled=" + (enabled ? "1" : "0") + "\nSlave=1\nInterval=100\n" + link;
  const int channels = FindModelById(ModelIdOfName(model)).channels;
  for (int i = 0; i < channels; ++i)
    section += "ChName" + std::to_string(i) + "=Ch" + std::to_string(i + 1) + "\n";
  return section;
}

// The work area of a common screen (1366 x 768 less a panel): the main window opens at its standard
// size, 1280 x 600, with its usual smallest size, 980 x 500.
const QRect kStandardWorkArea(0, 0, 1366, 728);

constexpr std::int64_t kMinuteMs = 60000;
constexpr std::int64_t kHourMs = 60 * kMinuteMs;

// A switchboard with current and voltage on four channels, named in English as an English-speaking
// operator names them, with limits on its first two channels.
DeviceConfig Switchboard() {
  DeviceConfig d = MakeDefaultDevice();
  d.Id = "CV1";
  d.Name = "Switchboard";
  d.Model = ModelIdOfName("QX-4CV-R1");
  d.Interface = kInterfaceEthernet;
  d.Ip = "127.0.0.1";
  d.TcpPort = 1;
  d.Interval = 200;
  const char* names[] = {"Incomer A", "Incomer B", "Lighting", "Pumps"};
  for (int i = 0; i < kMaxChannels; ++i) d.Channels[static_cast<std::size_t>(i)].ChName = i < 4 ? names[i] : "";
  d.Channels[0].IMax = {true, 24.0};
  d.Channels[1].IMin = {true, 4.0};
  d.Channels[0].UMax = {true, 240.0};
  return d;
}

// The last two hours of the switchboard at a reading every ten seconds: a current peak above the
// limit, two minutes without an answer (offline, then online again), a current dip below the
// limit, and a voltage above the limit for the last ten minutes (cleared as the run ends). The
// first alarm is acknowledged.
bool RecordSwitchboardHistory(const std::string& path, std::string& message) {
  const std::int64_t now = UtcNowMs();
  const bool recorded = test::RecordSyntheticHistory(
      path, {Switchboard()}, {{now - 2 * kHourMs, now - 2000, 10000}},
      [now](const DeviceConfig& d, std::int64_t t) {
        const double wave = std::sin(static_cast<double>(t) / 300000.0);
        double incomerA = 15.0 + 3.0 * wave;
        double incomerB = 8.0 + wave;
        double volts = 229.0 + 2.0 * wave;
        if (t >= now - 90 * kMinuteMs && t < now - 85 * kMinuteMs) incomerA = 26.5;
        if (t >= now - 40 * kMinuteMs && t < now - 37 * kMinuteMs) incomerB = 2.5;
        if (t >= now - 10 * kMinuteMs) volts = 243.5;
        if (t >= now - 60 * kMinuteMs && t < now - 58 * kMinuteMs) return test::SyntheticFailure(d, t);
        return test::SyntheticOk(d, t, {incomerA, incomerB, 6.0 + wave, 11.0 - wave},
                                 {volts, volts - 0.4, volts + 0.3, volts - 0.1});
      },
      message);
  if (!recorded) return false;
  history::HistoryReader reader;
  std::vector<history::AlarmRecord> alarms;
  if (!reader.Open(path, message) || !reader.ReadAlarms({}, alarms, message)) return false;
  if (alarms.size() != 4) {
    message = "expected four alarms, found " + std::to_string(alarms.size());
    return false;
  }
  // The earliest is last: latest raised first.
  return history::AcknowledgeAlarm(path, alarms.back().id, CurrentUserName(), now - kHourMs, message);
}

// Checks a dialog that runs its own loop (the custom time range) as it shows, then closes it.
class DialogChecker : public QObject {
 public:
  DialogChecker(TextChecker& checker, QString objectName, QString picture)
      : checker_(checker), objectName_(std::move(objectName)), picture_(std::move(picture)) {
    connect(&timer_, &QTimer::timeout, this, [this] {
      for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(widget);
        if (dialog == nullptr || !dialog->isVisible() || dialog->objectName() != objectName_) continue;
        ++seen;
        checker_.Check(dialog);
        SaveScreenshot(dialog, picture_);
        dialog->reject();
        return;
      }
    });
    timer_.start(20);
  }
  int seen = 0;

 private:
  TextChecker& checker_;
  QString objectName_;
  QString picture_;
  QTimer timer_;
};

}  // namespace

class EnglishWindowsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QApplication::setWindowIcon(MakeAppIcon());
    QVERIFY(InstallUiLanguage(Language::English));
    QCOMPARE(CurrentUiLanguage(), Language::English);
    ports_ = std::make_unique<TempDir>();
    SetDeviceDirectory(ports_->path());
  }

  void cleanupTestCase() {
    SetDeviceDirectory("");
    InstallUiLanguage(Language::Chinese);
  }

  void mainWindowWhileAcquiring() {
    TempDir dir;
    const std::string tcp =
        "Interface=Ethernet\nIp=127.0.0.1\nTcpPort=" + std::to_string(ClosedLoopbackPort()) + "\n";
    const std::string path = dir.WriteFile(
        "Velmora.ini", "[App]\nFormat=2\n" + Device(1, "DEV001", "Incomer A", "QX-16C-DIE", tcp) +
                           Device(2, "DEV002", "Three-phase", "QX-3P-R1", "Interface=RS485\nComPort=3\n") +
                           Device(3, "DEV003", "Volts", "QX-4CV-R1", "Interface=RS485\nComPort=3\n") +
                           Device(4, "DEV004", "Spare", "QX-8C-R1", "Interface=RS485\nComPort=4\n", false));
    CVelmoraDlg window(path);
    window.SetInitialSize(kStandardWorkArea);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    TextChecker checker;
    checker.Check(&window);
    QVERIFY2(test::ButtonRowProblems(&window).isEmpty(), qPrintable(test::ButtonRowProblems(&window).join('\n')));
    auto* deviceList = window.findChild<QTableView*>("deviceList");
    auto* realtimeList = window.findChild<QTableView*>("realtimeList");
    checker.ListFits(static_cast<ListViewBase*>(deviceList), true);
    checker.ListFits(static_cast<ListViewBase*>(realtimeList), false);
    SaveScreenshot(&window, "main-window");

    window.StartCommand();
    auto* log = window.findChild<QListWidget*>("log");
    // Both links fail and report it: the workers' own messages, translated.
    QTRY_VERIFY_WITH_TIMEOUT(log->findItems("Failed to open COM3", Qt::MatchContains).size() > 0, 10000);
    QTRY_VERIFY2_WITH_TIMEOUT(log->findItems("Connection to 127.0.0.1:", Qt::MatchContains).size() > 0,
                              qPrintable(LogText(*log)), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(
        window.findChild<QLabel*>("statusLine")->text().startsWith("Acquisition running    online"), 10000);
    checker.Check(&window);
    checker.ListFits(static_cast<ListViewBase*>(deviceList), true);
    checker.ListFits(static_cast<ListViewBase*>(realtimeList), false);
    SaveScreenshot(&window, "main-window-running");
    window.StopCommand();
    QVERIFY2(checker.problems.isEmpty(), qPrintable(checker.problems.join('\n')));
  }

  // Recording history and publishing to a broker that does not answer (a closed loopback port):
  // the indicator beside the status text says both in full, clear of the status text, at the
  // standard and at the smallest size, and the publisher's lines in the log are English; then a
  // run with settings the publisher refuses.
  void mainWindowPublishingToAnAbsentBroker() {
    TempDir dir;
    StationSettings settings;
    settings.mqtt.enabled = true;
    settings.mqtt.host = "127.0.0.1";
    settings.mqtt.port = ClosedLoopbackPort();
    settings.mqtt.station = "line3";
    QVERIFY(SaveConfiguration(dir.File("Velmora.ini"), {Switchboard()}, settings));
    CVelmoraDlg window(dir.File("Velmora.ini"));
    window.SetInitialSize(kStandardWorkArea);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.StartCommand();
    auto* indicator = window.findChild<QLabel*>("serviceIndicator");
    auto* status = window.findChild<QLabel*>("statusLine");
    auto* log = window.findChild<QListWidget*>("log");
    QTRY_VERIFY2_WITH_TIMEOUT(indicator->toolTip().contains("MQTT not connected ("), qPrintable(indicator->toolTip()),
                              10000);
    QVERIFY2(indicator->toolTip().startsWith("Recording history    ") && indicator->toolTip().endsWith(" queued)"),
             qPrintable(indicator->toolTip()));
    QTRY_VERIFY2_WITH_TIMEOUT(
        log->findItems(QStringLiteral("Cannot connect to the MQTT broker 127.0.0.1:%1: Connection refused")
                           .arg(settings.mqtt.port),
                       Qt::MatchContains)
                .size() > 0,
        qPrintable(LogText(*log)), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(status->text().startsWith("Acquisition running    online"), 10000);
    TextChecker checker;
    for (bool smallest : {false, true}) {
      if (smallest) window.resize(window.minimumSize());
      QCoreApplication::processEvents();
      checker.Check(&window);
      // Not shortened, and not over the status text at the left of the same line.
      const QString where = smallest ? QStringLiteral("smallest ") : QString();
      if (indicator->text() != indicator->toolTip()) {
        checker.problems << where + "indicator shortened to \"" + indicator->text() + "\"";
      }
      const int statusEnd =
          status->geometry().left() + status->contentsRect().left() + status->fontMetrics().horizontalAdvance(status->text());
      const int indicatorStart = indicator->geometry().right() + 1 - indicator->fontMetrics().horizontalAdvance(indicator->text());
      if (statusEnd + 8 > indicatorStart) {
        checker.problems << where + QStringLiteral("status text ends at %1, the indicator starts at %2")
                                        .arg(statusEnd)
                                        .arg(indicatorStart);
      }
      SaveScreenshot(&window, smallest ? "main-window-mqtt-smallest" : "main-window-mqtt");
    }
    window.StopCommand();

    // Settings the publisher refuses: acquisition runs without it, and the log says why.
    settings.mqtt.topicPrefix = "plant/#";
    QVERIFY(SaveConfiguration(dir.File("Velmora.ini"), {Switchboard()}, settings));
    window.StartCommand();
    QTRY_VERIFY2_WITH_TIMEOUT(
        log->findItems("MQTT publishing not started: Invalid topic prefix \"plant/#\"", Qt::MatchContains).size() > 0,
        qPrintable(LogText(*log)), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(indicator->text(), QStringLiteral("Recording history    MQTT not started"), 10000);
    checker.Check(&window);
    window.StopCommand();
    QVERIFY2(checker.problems.isEmpty(), qPrintable(checker.problems.join('\n')));
  }

  // The alarm texts name their quantity (the status column does not), and the lists, the
  // statistics and the journal fit their texts at the window's standard size in both languages:
  // names and addresses of a plant network, every status text of the realtime list (a current and
  // a voltage alarm at once included).
  void listsFitAtTheStandardSize_data() {
    QTest::addColumn<bool>("chinese");
    QTest::newRow("English") << false;
    QTest::newRow("Chinese") << true;
  }

  void listsFitAtTheStandardSize() {
    QFETCH(bool, chinese);
    if (chinese) QVERIFY(InstallUiLanguage(Language::Chinese));
    const auto restore = qScopeGuard([] { InstallUiLanguage(Language::English); });
    QCOMPARE(QString::fromStdString(LocalAlarmText(kAlarmCurrentHigh | kAlarmVoltageLow)),
             chinese ? QStringLiteral("电流超上限 电压超下限") : QStringLiteral("Current high Voltage low"));
    TempDir dir;
    const std::string tcp = "Interface=Ethernet\nIp=127.100.200.201\nTcpPort=502\n";
    const std::string path =
        dir.WriteFile("Velmora.ini",
                      "[App]\nFormat=2\n" +
                          Device(1, "DEV001", chinese ? "一号进线柜总开关" : "Incomer A", "QX-16C-DIE", tcp) +
                          Device(2, "DEV002", chinese ? "三相电能表" : "Three-phase", "QX-3P-R1",
                                 "Interface=RS485\nComPort=12\n") +
                          Device(3, "DEV003", chinese ? "备用" : "Spare", "QX-8C-R1",
                                 "Interface=RS485\nComPort=4\n", false));
    CVelmoraDlg window(path);
    window.SetInitialSize(kStandardWorkArea);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    TextChecker checker;
    checker.Where(chinese ? "Chinese main window" : "main window");
    auto* deviceList = static_cast<ListViewBase*>(window.findChild<QTableView*>("deviceList"));
    auto* realtimeList = static_cast<ListViewBase*>(window.findChild<QTableView*>("realtimeList"));
    checker.ListFits(deviceList, true);
    checker.ListFits(realtimeList, false);
    const QFontMetrics metrics(realtimeList->font());
    for (const std::string& status : RealtimeStatusTexts()) {
      const QString text = QString::fromStdString(status);
      if (metrics.elidedText(text, Qt::ElideRight,
                             realtimeList->columnWidth(RealtimeListModel::StatusColumn) - 12) != text) {
        checker.problems << "status text cut: " + text;
      }
    }

    CommStatsSnapshot snapshot;
    CommStatsRow good{
        "DEV001", chinese ? "一号进线柜总开关" : "Incomer A", "127.100.200.201:502 #1", true, true, {}};
    good.stats.attempts = good.stats.requests = good.stats.goodReplies = 123456;
    good.stats.lastResponseUs = good.stats.maxResponseUs = 18800;
    good.stats.totalResponseUs = 123456LL * 5100;
    snapshot.rows = {good, {"DEV002", chinese ? "三相电能表" : "Three-phase", "COM12 #1", true, false, {}}};
    snapshot.sinceMs = UtcNowMs();
    snapshot.running = true;
    CommStatsWindow stats([&snapshot] { return snapshot; });
    stats.show();
    QVERIFY(QTest::qWaitForWindowExposed(&stats));
    checker.Where(chinese ? "Chinese statistics" : "statistics");
    checker.HeadersInView(stats.Table());
    QVERIFY2(checker.problems.isEmpty(), qPrintable(checker.problems.join('\n')));
  }

  void mainWindowMessageBoxes() {
    TempDir dir;
    TextChecker checker;
    // A damaged file: the start-up question carries the core's reason.
    const std::string path = dir.WriteFile("Velmora.ini", std::string(300, '\x01'));
    {
      MessageBoxAnswerer answerer(checker, "message-damaged-file-");
      CVelmoraDlg window(path);
      QCOMPARE(answerer.seen, 2);  // the question, then where the backup went
      window.show();
      window.StartCommand();  // no devices
      QTRY_COMPARE(answerer.seen, 3);
      auto* log = window.findChild<QListWidget*>("log");
      for (int i = 0; i < log->count(); ++i) checker.Text(log->item(i)->text(), "log");
    }
    QVERIFY2(checker.problems.isEmpty(), qPrintable(checker.problems.join('\n')));
  }

  void deviceEditor() {
    TextChecker checker;
    {
      // A new device: the names the program gives are English too.
      CDeviceEditDlg editor(nullptr, nullptr, nullptr);
      editor.show();
      QVERIFY(QTest::qWaitForWindowExposed(&editor));
      checker.Check(&editor);
      SaveScreenshot(&editor, "device-editor");
      QCOMPARE(editor.findChild<QLineEdit*>("nameEdit")->text(), QStringLiteral("Module"));
    }
    {
      DeviceConfig device = MakeDefaultDevice();
      device.Id = "DEV009";
      device.Name = "Gateway";
      device.Model = ModelIdOfName("QX-16C-DIE");
      device.Interface = kInterfaceEthernet;
      device.Ip = "127.0.0.1";
      for (int i = 0; i < kMaxChannels; ++i)
        device.Channels[static_cast<std::size_t>(i)].ChName = "Feeder " + std::to_string(i + 1);
      CDeviceEditDlg editor(nullptr, nullptr, &device);
      editor.show();
      QVERIFY(QTest::qWaitForWindowExposed(&editor));
      checker.Check(&editor);
      SaveScreenshot(&editor, "device-editor-ethernet");

      // The editor's refusals.
      QList<QString> shown;
      const EditorMessageHook previous =
          SetEditorMessageHook([&shown](QWidget*, QMessageBox::Icon, const QString& title,
                                        const QString& text) { shown << title << text; });
      editor.findChild<QLineEdit*>("nameEdit")->clear();
      editor.accept();
      editor.findChild<QLineEdit*>("nameEdit")->setText("Gateway");
      editor.findChild<QLineEdit*>("ipEdit")->setText("300.1.1.1");
      editor.accept();
      SetEditorMessageHook(previous);
      QCOMPARE(shown.size(), 4);
      for (const QString& text : shown) checker.Text(text, "editor message");
    }
    {
      // The three-phase model names its channels by phase.
      CDeviceEditDlg editor(nullptr, nullptr, nullptr);
      editor.findChild<QComboBox*>("modelCombo")->setCurrentIndex(ModelRowOfId(ModelIdOfName("QX-3P-R1")));
      editor.show();
      QVERIFY(QTest::qWaitForWindowExposed(&editor));
      checker.Check(&editor);
      SaveScreenshot(&editor, "device-editor-three-phase");
    }
    DeviceReading reading;
    reading.channelCount = 4;
    reading.hasVoltage = 1;
    for (int i = 0; i < 4; ++i) {
      reading.current[i] = 1.25 * (i + 1);
      reading.voltage[i] = 219.5 + i;
    }
    const QString listing = FormatCommTestListing(FindModelById(ModelIdOfName("QX-4CV-R1")), reading);
    QVERIFY2(listing.contains("Channel 01  I=001.25A  U=219.5V"), qPrintable(listing));
    {
      // The listing as the editor shows it.
      MessageBoxAnswerer answerer(checker, "device-editor-link-test-");
      ShowEditorMessage(nullptr, QMessageBox::Information,
                        QCoreApplication::translate("velmora::CDeviceEditDlg", "通信测试"), listing);
      QCOMPARE(answerer.seen, 1);
    }
    QVERIFY2(checker.problems.isEmpty(), qPrintable(checker.problems.join('\n')));
  }

  // The main window at its smallest size, with unacknowledged alarms in the journal: the button
  // row closes up without a button over another and without cutting a text, and the alarm count
  // in the status line fits.
  void mainWindowAtTheSmallestSize() {
    TempDir dir;
    std::string message;
    QVERIFY2(RecordSwitchboardHistory(dir.File("VelmoraHistory.db"), message), message.c_str());
    QVERIFY(SaveConfiguration(dir.File("Velmora.ini"), {Switchboard()}));
    CVelmoraDlg window(dir.File("Velmora.ini"));
    window.SetInitialSize(kStandardWorkArea);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.resize(window.minimumSize());
    QCOMPARE(window.frameGeometry().width(), kMinWindowWidth);
    auto* count = window.findChild<QLabel*>("alarmCountLabel");
    QTRY_VERIFY_WITH_TIMEOUT(count->isVisible(), 10000);
    TextChecker checker;
    checker.Check(&window);
    QCOMPARE(test::TopRowButtons(&window).size(), 10);
    checker.problems << test::ButtonRowProblems(&window);
    SaveScreenshot(&window, "main-window-smallest");
    QVERIFY2(checker.problems.isEmpty(), qPrintable(checker.problems.join('\n')));
  }

  // The trend window, live (the recorded last minutes, then live readings) and over recorded ranges
  // (raw readings and minute data), with its readout and the CSV header; the live-only trend of a
  // station without a history.
  void trendWindow() {
    TempDir dir;
    const std::string path = dir.File("VelmoraHistory.db");
    std::string message;
    QVERIFY2(RecordSwitchboardHistory(path, message), message.c_str());
    const DeviceConfig device = Switchboard();
    TextChecker checker;
    {
      TrendWindow trend(device, {0, 1}, std::make_shared<HistoryTrendSource>(path, HistorySettings{}));
      QSignalSpy loaded(&trend, &TrendWindow::LoadFinished);
      trend.show();
      QVERIFY(QTest::qWaitForWindowExposed(&trend));
      QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty(), 10000);
      QVERIFY(loaded.first().first().toBool());
      const std::int64_t now = UtcNowMs();
      for (int i = 0; i < 3; ++i) {
        trend.FeedUpdate(test::SyntheticOk(device, now - 1000 + 400 * i, {14.2, 7.9, 6.0, 11.0},
                                           {243.5, 243.1, 243.8, 243.4}));
      }
      trend.Redraw();
      checker.Check(&trend);
      const QString readout = trend.ReadoutAt(now - 200);
      checker.Text(readout, "readout");
      QVERIFY2(readout.contains("01 Incomer A Current 14.20 A") && readout.contains("01 Incomer A Voltage 243.5 V"),
               qPrintable(readout));
      trend.findChild<QLabel*>("readout")->setText(readout);
      SaveScreenshot(&trend, "trend-live");

      // Zoomed in, the live trend stops scrolling and says so.
      trend.ZoomBy(0.5, static_cast<double>(now - 2 * kMinuteMs));
      checker.Check(&trend);

      // The last hour: raw readings; the last week: minute data; a range before the history: empty.
      for (TrendRange range : {TrendRange::Hour, TrendRange::Week}) {
        loaded.clear();
        trend.ShowRange(range);
        checker.Check(&trend);  // while loading
        QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty(), 20000);
        QVERIFY(loaded.first().first().toBool());
        QCOMPARE(trend.ShownData().aggregated, range == TrendRange::Week);
        checker.Check(&trend);
        if (range == TrendRange::Hour) SaveScreenshot(&trend, "trend-recorded");
      }
      const QString bands = trend.ReadoutAt(now - 30 * kMinuteMs);
      checker.Text(bands, "readout");
      QVERIFY2(bands.contains("Current") && bands.contains("~"), qPrintable(bands));
      checker.Text(QString::fromStdString(TrendCsv(trend.ShownData(), device, trend.Selection(), trend.ViewFromMs(),
                                                   trend.ViewToMs()))
                       .section("\r\n", 0, 0),
                   "CSV header");
      loaded.clear();
      trend.ShowHistory(now - 30 * 24 * kHourMs, now - 29 * 24 * kHourMs);
      QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty(), 20000);
      QVERIFY(trend.ShownData().Empty());
      checker.Check(&trend);
    }
    {
      // A file that is not a history database: the reader's reason, translated, above the chart.
      TempDir other;
      const std::string damaged = other.WriteFile("VelmoraHistory.db", std::string(8192, 'x'));
      TrendWindow trend(device, {0, 1}, std::make_shared<HistoryTrendSource>(damaged, HistorySettings{}));
      QSignalSpy loaded(&trend, &TrendWindow::LoadFinished);
      trend.show();
      QVERIFY(QTest::qWaitForWindowExposed(&trend));
      QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty(), 10000);
      QVERIFY(!loaded.first().first().toBool());
      checker.Check(&trend);
      loaded.clear();
      trend.ShowRange(TrendRange::Hour);
      QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty(), 10000);
      QVERIFY(!loaded.first().first().toBool());
      QCOMPARE(trend.findChild<QLabel*>("infoLabel")->text(), QStringLiteral("Loading history failed"));
      auto* problem = trend.findChild<QLabel*>("loadProblem");
      QVERIFY(problem->isVisible());
      QVERIFY2(problem->text().startsWith("Cannot read the history database: " + QString::fromStdString(damaged)),
               qPrintable(problem->text()));
      checker.Check(&trend);
      SaveScreenshot(&trend, "trend-unreadable");
    }
    {
      TrendWindow live(device, {}, nullptr);
      live.show();
      QVERIFY(QTest::qWaitForWindowExposed(&live));
      checker.Check(&live);
      checker.Text(live.findChild<QComboBox*>("rangeBox")->toolTip(), "range tool tip");
    }
    {
      // The custom range, with the refusal of an end before the start.
      DialogChecker dialogs(checker, "timeRangeDialog", "time-range");
      std::int64_t from = UtcNowMs() - kHourMs;
      std::int64_t to = UtcNowMs();
      QVERIFY(!AskTimeRange(nullptr, QStringLiteral("Trend"), from, to));
      QCOMPARE(dialogs.seen, 1);
    }
    QVERIFY2(checker.problems.isEmpty(), qPrintable(checker.problems.join('\n')));
  }

  // The alarm journal with an acknowledged alarm and three unacknowledged ones (one of them a device
  // that stopped answering), the texts of an active alarm, its filters, the journal before any
  // history exists and on a file that is not a history database, and the CSV header.
  void alarmJournal() {
    TempDir dir;
    const std::string path = dir.File("VelmoraHistory.db");
    std::string message;
    QVERIFY2(RecordSwitchboardHistory(path, message), message.c_str());
    TextChecker checker;
    {
      AlarmJournalWindow journal(path, [] { return std::vector<DeviceConfig>{Switchboard()}; });
      QSignalSpy loaded(&journal, &AlarmJournalWindow::Loaded);
      journal.show();
      QVERIFY(QTest::qWaitForWindowExposed(&journal));
      QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty() && !journal.Busy(), 10000);
      QCOMPARE(journal.Model().rowCount(), 4);
      // The device that stopped answering: the core's alarm text, no channel figures.
      const int offline = journal.Model().RowOfId(journal.Model().Alarms()[2].id);
      QCOMPARE(journal.Model().Alarms()[2].type, history::AlarmType::Offline);
      QCOMPARE(journal.Model().index(offline, int(JournalColumn::Alarm)).data().toString(),
               QStringLiteral("Communication lost"));
      QCOMPARE(journal.Model().index(offline, int(JournalColumn::Channel)).data().toString(), QStringLiteral("--"));
      QCOMPARE(journal.Table()->horizontalScrollBar()->maximum(), 0);  // every column in view
      QVERIFY2(journal.LastMessage().isEmpty(), qPrintable(journal.LastMessage()));
      checker.Check(&journal);
      // The columns whose texts the window writes, in the font of their row.
      checker.CellsFit(journal.Table(),
                       {int(JournalColumn::State), int(JournalColumn::Quantity),
                        int(JournalColumn::Alarm), int(JournalColumn::Value), int(JournalColumn::Limit),
                        int(JournalColumn::Duration)},
                       false);
      journal.SelectAlarm(journal.Model().Alarms()[1].id);
      SaveScreenshot(&journal, "alarm-journal");
      checker.Text(QString::fromStdString(JournalCsv(journal.Model().Alarms(), journal.Model().Devices(), UtcNowMs()))
                       .section("\r\n", 0, 0),
                   "CSV header");
      // An alarm that is still active (a run stops with its alarms cleared, so none is recorded).
      history::AlarmRecord active = journal.Model().Alarms().front();
      active.clearedMs.reset();
      active.acknowledgedMs.reset();
      const std::vector<std::string> cells = JournalCells(active, journal.Model().Devices(), UtcNowMs());
      QCOMPARE(QString::fromStdString(cells[std::size_t(JournalColumn::State)]), QStringLiteral("Active"));
      QVERIFY(QString::fromStdString(cells[std::size_t(JournalColumn::Duration)]).endsWith(" (ongoing)"));
      for (const std::string& cell : cells) checker.Text(QString::fromStdString(cell), "active alarm");
      for (JournalState state : {JournalState::Active, JournalState::Cleared, JournalState::Unacknowledged}) {
        loaded.clear();
        journal.SetStateFilter(state);
        QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty() && !journal.Busy(), 10000);
        checker.Check(&journal);
      }
      // 全部确认 asks first, naming how many alarms it takes.
      {
        QVERIFY(journal.Counts().unacknowledged > 0);
        MessageBoxAnswerer answerer(checker, "alarm-journal-acknowledge-all-");
        journal.findChild<QPushButton*>("ackAllButton")->click();
        QCOMPARE(answerer.seen, 1);
      }
    }
    {
      AlarmJournalWindow empty(dir.File("none/VelmoraHistory.db"), [] { return std::vector<DeviceConfig>{}; });
      QSignalSpy loaded(&empty, &AlarmJournalWindow::Loaded);
      empty.show();
      QVERIFY(QTest::qWaitForWindowExposed(&empty));
      QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty(), 10000);
      QVERIFY(!empty.LastMessage().isEmpty());
      checker.Check(&empty);
    }
    {
      // A file that is not a history database: the reader's reason, translated, in the summary.
      TempDir other;
      const std::string damaged = other.WriteFile("VelmoraHistory.db", std::string(8192, 'x'));
      AlarmJournalWindow journal(damaged, [] { return std::vector<DeviceConfig>{Switchboard()}; });
      QSignalSpy loaded(&journal, &AlarmJournalWindow::Loaded);
      journal.show();
      QVERIFY(QTest::qWaitForWindowExposed(&journal));
      QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty() && !journal.Busy(), 10000);
      QCOMPARE(journal.Model().rowCount(), 0);
      QVERIFY2(journal.LastMessage().contains(QString::fromStdString(damaged)), qPrintable(journal.LastMessage()));
      checker.Check(&journal);
      SaveScreenshot(&journal, "alarm-journal-unreadable");
    }
    QVERIFY2(checker.problems.isEmpty(), qPrintable(checker.problems.join('\n')));
  }

  // The communication statistics before a run, while acquiring (a device with figures, one without
  // an answer yet, one switched off) and after the run, with the CSV header.
  void communicationStatistics() {
    CommStatsSnapshot snapshot;
    CommStatsRow good;
    good.id = "CV1";
    good.name = "Switchboard";
    good.address = "127.0.0.1:502 #1";
    good.seen = true;
    good.stats.attempts = good.stats.requests = 1250;
    good.stats.goodReplies = 1238;
    good.stats.timeouts = 7;
    good.stats.frameErrors = 3;
    good.stats.exceptions = 2;
    good.stats.reconnects = 1;
    good.stats.lastResponseUs = 4200;
    good.stats.maxResponseUs = 18800;
    good.stats.totalResponseUs = 1238LL * 5100;
    CommStatsRow waiting{"R8", "Pump room", "COM3 #4", true, false, {}};
    CommStatsRow off{"S8", "Spare feeder", "COM3 #6", false, false, {}};
    snapshot.rows = {good, waiting, off};
    CommStatsWindow window([&snapshot] { return snapshot; });
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    TextChecker checker;
    checker.Check(&window);  // not started yet
    snapshot.sinceMs = UtcNowMs() - 10 * kMinuteMs;
    snapshot.running = true;
    window.Refresh();
    checker.Check(&window);
    QCOMPARE(window.Table()->item(2, 3)->text(), QStringLiteral("Disabled"));
    // Every column in view as the window opens.
    QCOMPARE(window.Table()->horizontalScrollBar()->maximum(), 0);
    SaveScreenshot(&window, "comm-stats");
    snapshot.running = false;
    window.Refresh();
    checker.Check(&window);
    checker.Text(QString::fromStdString(CommStatsCsv(snapshot)).section("\r\n", 0, 0), "CSV header");
    QVERIFY2(checker.problems.isEmpty(), qPrintable(checker.problems.join('\n')));
  }

  // The settings dialog: its labels and groups, refused values (its own and the broker login's),
  // and the connection test's answers from the real test: a broker that is not there, settings
  // the test refuses before connecting.
  void settingsDialog() {
    TempDir dir;
    StationSettings settings;
    settings.mqtt.enabled = true;
    settings.mqtt.host = "127.0.0.1";
    settings.mqtt.port = ClosedLoopbackPort();
    settings.mqtt.topicPrefix = "velmora";
    SettingsDialog dialog(settings, dir.File("Velmora.ini"));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    TextChecker checker;
    checker.Check(&dialog);
    for (QWidget* widget : dialog.findChildren<QWidget*>()) {
      checker.Text(widget->toolTip(), widget->objectName() + " tool tip");
      if (auto* edit = qobject_cast<QLineEdit*>(widget)) checker.Text(edit->placeholderText(), edit->objectName());
      if (auto* box = qobject_cast<QSpinBox*>(widget)) {
        checker.Text(box->suffix() + box->specialValueText(), box->objectName());
      }
    }
    SaveScreenshot(&dialog, "settings");

    // Nothing listens on the port.
    dialog.TestConnection();
    QTRY_VERIFY_WITH_TIMEOUT(!dialog.TestRunning(), 10000);
    QCoreApplication::processEvents();  // the dialog grows for the answer
    QCOMPARE(dialog.TestResultText(),
             QStringLiteral("Test failed: Cannot connect to the MQTT broker 127.0.0.1:%1: Connection refused (broker "
                            "not running or wrong port)")
                 .arg(settings.mqtt.port));
    checker.Check(&dialog);
    SaveScreenshot(&dialog, "settings-test-connection");

    // Minute data kept for less time than raw readings: OK keeps the dialog open and says why.
    dialog.findChild<QSpinBox*>("keepDays")->setValue(1);
    dialog.findChild<QSpinBox*>("rawDays")->setValue(30);
    std::string why;
    QVERIFY(!dialog.Validate(why));
    dialog.accept();
    QVERIFY(dialog.isVisible());
    QVERIFY(dialog.findChild<QLabel*>("problem")->isVisible());
    checker.Check(&dialog);
    checker.Text(QString::fromStdString(why), "validation");
    dialog.findChild<QSpinBox*>("keepDays")->setValue(730);

    // Broker settings the publisher would refuse: OK and the connection test both say why.
    const std::string passwordFile = dir.WriteFile("mqtt.pw", "secret\n");
    QCOMPARE(::chmod(passwordFile.c_str(), 0644), 0);
    const struct {
      const char* prefix;
      const char* username;
      std::string passwordFile;
      QString reason;
      const char* picture;
    } refusals[] = {
        {"plant/#", "", "", "Invalid topic prefix \"plant/#\"", "settings-refused-prefix"},
        {"velmora", "", passwordFile, "A password file is set but no user name", nullptr},
        {"velmora", "line3", passwordFile,
         QStringLiteral("The password file %1 has permissions 0644").arg(QString::fromStdString(passwordFile)),
         "settings-refused-password-file"},
    };
    auto* problem = dialog.findChild<QLabel*>("problem");
    for (const auto& refusal : refusals) {
      dialog.findChild<QLineEdit*>("mqttPrefix")->setText(refusal.prefix);
      dialog.findChild<QLineEdit*>("mqttUsername")->setText(refusal.username);
      dialog.findChild<QLineEdit*>("mqttPasswordFile")->setText(QString::fromStdString(refusal.passwordFile));
      dialog.accept();
      QVERIFY(dialog.isVisible());
      QVERIFY2(problem->isVisible() && problem->text().startsWith(refusal.reason), qPrintable(problem->text()));
      QCoreApplication::processEvents();
      checker.Check(&dialog);
      dialog.TestConnection();
      QTRY_VERIFY_WITH_TIMEOUT(!dialog.TestRunning(), 10000);
      QCoreApplication::processEvents();
    QCoreApplication::processEvents();  // the dialog grows for the answer
      QCOMPARE(dialog.TestResultText(), "Test failed: " + problem->text());
      checker.Check(&dialog);
      if (refusal.picture != nullptr) SaveScreenshot(&dialog, refusal.picture);
    }
    QVERIFY2(checker.problems.isEmpty(), qPrintable(checker.problems.join('\n')));
  }

  // The connection test's answers from a real broker: logged in, and a wrong password.
  void settingsConnectionTestAgainstABroker() {
    if (test::MosquittoBroker::BrokerPath().empty()) QSKIP("mosquitto is not installed");
    test::BrokerOptions options;
    options.users = {{"line3", "right"}};
    test::MosquittoBroker broker(options);
    std::string error;
    QVERIFY2(broker.Start(error), error.c_str());
    TempDir dir;
    const std::string passwordFile = dir.WriteFile("mqtt.pw", "right\n");
    QCOMPARE(::chmod(passwordFile.c_str(), 0600), 0);
    StationSettings settings;
    settings.mqtt.enabled = true;
    settings.mqtt.host = "127.0.0.1";
    settings.mqtt.port = broker.port();
    settings.mqtt.username = "line3";
    settings.mqtt.passwordFile = "mqtt.pw";
    SettingsDialog dialog(settings, dir.File("Velmora.ini"));
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    TextChecker checker;
    dialog.TestConnection();
    QTRY_VERIFY_WITH_TIMEOUT(!dialog.TestRunning(), 10000);
    QCoreApplication::processEvents();  // the dialog grows for the answer
    QCOMPARE(dialog.TestResultText(),
             QStringLiteral("Test passed: Connected to the MQTT broker 127.0.0.1:%1 as user line3").arg(broker.port()));
    checker.Check(&dialog);
    SaveScreenshot(&dialog, "settings-test-connection-passed");

    dir.WriteFile("mqtt.pw", "wrong\n");
    dialog.TestConnection();
    QTRY_VERIFY_WITH_TIMEOUT(!dialog.TestRunning(), 10000);
    QCoreApplication::processEvents();  // the dialog grows for the answer
    QVERIFY2(dialog.TestResultText().startsWith(
                 QStringLiteral("Test failed: The MQTT broker 127.0.0.1:%1 refused the connection: Wrong user name "
                                "or password")
                     .arg(broker.port())),
             qPrintable(dialog.TestResultText()));
    checker.Check(&dialog);
    QVERIFY2(checker.problems.isEmpty(), qPrintable(checker.problems.join('\n')));
  }

  // The report window over the switchboard's recorded two hours: its controls, the status line of
  // a built report and the preview; the texts of the report itself (core texts in English) are
  // read back in the PDF and workbook tests.
  void reportWindow() {
    TempDir dir;
    const std::string path = dir.File("VelmoraHistory.db");
    std::string message;
    QVERIFY2(RecordSwitchboardHistory(path, message), message.c_str());
    ReportWindow window(path, "Plant 1");
    QSignalSpy loaded(&window, &ReportWindow::DevicesLoaded);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(loaded.count() > 0 || loaded.wait(15000));
    const std::int64_t now = UtcNowMs();
    window.SetPeriod(ReportPeriodChoice::Custom, now - 3 * kHourMs, now);
    QSignalSpy built(&window, &ReportWindow::Built);
    window.Build();
    QVERIFY(built.wait(30000));
    QVERIFY2(window.HasReport(), qPrintable(window.Message()));
    QVERIFY2(window.Message().startsWith("Report "), qPrintable(window.Message()));
    QTRY_VERIFY_WITH_TIMEOUT(window.PreviewPages() > 0, 30000);
    TextChecker checker;
    checker.Check(&window);
    SaveScreenshot(&window, "report-window");
    QVERIFY2(checker.problems.isEmpty(), qPrintable(checker.problems.join('\n')));
  }

  void aboutDialog() {
    TextChecker checker;
    CAboutDlg about(nullptr, QStringLiteral("/home/operator/.config/velmora/Velmora.ini"));
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));
    checker.Check(&about);
    SaveScreenshot(&about, "about");
    QCOMPARE(about.findChild<QLabel*>("configPathLabel")->text(),
             QStringLiteral("Configuration file: /home/operator/.config/velmora/Velmora.ini"));
    QVERIFY2(checker.problems.isEmpty(), qPrintable(checker.problems.join('\n')));
  }

 private:
  std::unique_ptr<TempDir> ports_;
};

QTEST_MAIN(EnglishWindowsTest)
#include "english_windows_test.moc"
