// Pictures of the station's views for the documentation: the main window acquiring from the module
// simulator, a live trend, a seven-day trend from the history database, the alarm journal with an
// acknowledged alarm and the communication statistics. The history before the run is made up and
// recorded through the real recorder (a week of a switchboard's load with an outage); everything
// after the start comes from the simulator.
//
//   velmora-views-shot OUTPUT_FOLDER [SECONDS_OF_ACQUISITION]
//
// Runs on the display it is given (under Xvfb for the pictures in docs/screenshots), in the language
// the locale chooses, as the program would; in English the made-up station's devices and channels
// carry English names.

#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QTableView>
#include <QTimer>

#include "about/ui_language.h"
#include "alarms/alarm_journal_window.h"
#include "config/config_store.h"
#include "main/station_views.h"
#include "main/velmora_dlg.h"
#include "model/channel_rules.h"
#include "model/model_catalogue.h"
#include "platform/com_ports.h"
#include "stats/comm_stats_window.h"
#include "support/history/synthetic_history.h"
#include "support/simulator_child.h"
#include "trend/trend_chart_view.h"
#include "trend/trend_window.h"

namespace velmora::shots {
namespace {

constexpr std::int64_t kMinuteMs = 60000;
constexpr std::int64_t kHourMs = 60 * kMinuteMs;
constexpr std::int64_t kDayMs = 24 * kHourMs;

void RunEventsFor(int milliseconds) {
  QEventLoop loop;
  QTimer::singleShot(milliseconds, &loop, &QEventLoop::quit);
  loop.exec();
}

template <typename Condition>
bool WaitUntil(Condition condition, int limitMs) {
  for (int waited = 0; waited < limitMs; waited += 100) {
    if (condition()) return true;
    RunEventsFor(100);
  }
  return condition();
}

class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "velmora-shots-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("cannot create a temporary folder");
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string File(const std::string& name) const { return (path_ / name).string(); }
  std::string Path() const { return path_.string(); }

 private:
  std::filesystem::path path_;
};

// Moves the pointer over the trend's chart at a share of the plot's width, so the readout shows.
void PointAt(TrendWindow* trend, double share) {
  QWidget* chart = trend->ChartView();
  const QRect plot = trend->ChartView()->PlotArea();
  const QPoint at(static_cast<int>(plot.left() + plot.width() * share), plot.center().y());
  QMouseEvent move(QEvent::MouseMove, QPointF(at), QPointF(chart->mapToGlobal(at)), Qt::NoButton, Qt::NoButton,
                   Qt::NoModifier);
  QCoreApplication::sendEvent(chart, &move);
}

void Save(QWidget* widget, const QString& folder, const char* name) {
  const QString path = QDir(folder).filePath(QString::fromLatin1(name));
  if (!widget->grab().save(path, "PNG")) throw std::runtime_error("cannot write " + path.toStdString());
  std::printf("%s\n", qPrintable(path));
}

// The demonstration's names in the language shown: Chinese as an operator in China names things,
// English for the English pictures.
std::string Named(const char* chinese, const char* english) {
  return CurrentUiLanguage() == Language::English ? english : chinese;
}

// A device as the editor makes it: the channels named by default, in the language shown.
DeviceConfig Device(const char* id, const std::string& name, int model, int interval) {
  DeviceConfig d;
  d.Id = id;
  d.Name = name;
  d.Model = model;
  d.Interval = interval;
  d.Slave = 1;
  for (int ch = 0; ch < FindModelById(model).channels; ++ch) {
    d.Channels[static_cast<std::size_t>(ch)].ChName = CoreText(DefaultChannelName(ch, model)).toStdString();
  }
  return d;
}

// A switchboard's week: the load follows the working day, with a short peak above the limit on
// two afternoons, and the module was unreachable for five hours on the fourth day.
DeviceStatus PastOfSwitchboard(const DeviceConfig& device, std::int64_t t, std::int64_t now) {
  const std::int64_t outageFrom = now - 3 * kDayMs - 9 * kHourMs;
  if (t >= outageFrom && t < outageFrom + 5 * kHourMs) return test::SyntheticFailure(device, t);
  const double day = static_cast<double>(t % kDayMs) / static_cast<double>(kDayMs);
  const double wave = std::sin(2.0 * std::numbers::pi * (day - 0.3));
  const double jitter = std::sin(static_cast<double>(t) / 97000.0) * 0.6 + std::sin(static_cast<double>(t) / 13000.0) * 0.4;
  const bool peak = (t > now - 5 * kDayMs - 8 * kHourMs && t < now - 5 * kDayMs - 7 * kHourMs) ||
                    (t > now - 2 * kDayMs - 9 * kHourMs && t < now - 2 * kDayMs - 8 * kHourMs - 20 * kMinuteMs);
  std::vector<double> current;
  std::vector<double> voltage;
  for (int ch = 0; ch < 4; ++ch) {
    double i = 12.0 + 7.0 * wave + jitter + ch * 1.5;
    if (peak && ch == 0) i += 6.5;
    current.push_back(std::round(i * 100.0) / 100.0);
    voltage.push_back(std::round((220.0 - 2.5 * wave + jitter * 0.8 + ch * 0.3) * 10.0) / 10.0);
  }
  return test::SyntheticOk(device, t, current, voltage);
}

int Run(const QString& folder, int seconds) {
  ScratchDir dir;
  SetDeviceDirectory(dir.Path());
  test::SimulatorChild sim(VELMORA_SIM_PATH,
                           {"--tcp", "127.0.0.1:0", "--unit", "1:QX-4CV-R1:values=sine", "--unit",
                            "2:QX-16C-DIE:values=sine", "--unit", "3:QX-12C-E1:fault=exception:2/7", "--pty",
                            "--alias", dir.File("COM3"), "--unit", "4:QX-8C-R1:fault=bad-crc/5", "--unit",
                            "5:QX-3P-R1:values=sine", "--unit", "6:QX-8C-R1:fault=silent/6"},
                           20000);
  const int port = sim.endpoints().front().port;
  const auto tcp = [port](DeviceConfig d, int unit) {
    d.Interface = kInterfaceEthernet;
    d.Ip = "127.0.0.1";
    d.TcpPort = port;
    d.Slave = unit;
    return d;
  };
  const auto rtu = [](DeviceConfig d, int unit) {
    d.Interface = kInterfaceRs485;
    d.ComPort = 3;
    d.Slave = unit;
    return d;
  };
  DeviceConfig board = tcp(Device("CV1", Named("二号配电柜", "Switchboard"), 11, 200), 1);
  board.Channels[0].ChName = Named("进线A", "Incomer A");
  board.Channels[1].ChName = Named("进线B", "Incomer B");
  board.Channels[0].IMax = {true, 24.0};
  board.Channels[0].IMin = {true, 4.0};
  board.Channels[1].UMax = {true, 224.0};
  const std::vector<DeviceConfig> devices = {
      board,
      tcp(Device("D16", Named("照明总柜", "Lighting"), 9, 200), 2),
      tcp(Device("E12", Named("空调机房", "HVAC room"), 2, 200), 3),
      rtu(Device("R8", Named("水泵房", "Pump room"), 3, 150), 4),
      rtu(Device("P3", Named("三相总表", "Main meter"), 13, 150), 5),
      rtu(Device("S8", Named("备用回路", "Spare feeder"), 3, 150), 6),
  };
  const std::string config = dir.File("Velmora.ini");
  if (!SaveConfiguration(config, devices)) throw std::runtime_error("cannot write the configuration");

  // The made-up past: a week at one reading a minute, then the last minutes before this run at one
  // reading a second.
  const std::int64_t now = UtcNowMs();
  std::string message;
  const auto past = [now](const DeviceConfig& device, std::int64_t t) { return PastOfSwitchboard(device, t, now); };
  if (!test::RecordSyntheticHistory(dir.File("VelmoraHistory.db"), {board},
                                    {{now - 7 * kDayMs, now - 20 * kMinuteMs, kMinuteMs},
                                     {now - 12 * kMinuteMs, now - 2 * kMinuteMs, 1000}},
                                    past, message)) {
    throw std::runtime_error("cannot record the made-up history: " + message);
  }

  CVelmoraDlg window(config);
  window.resize(1280, 640);
  window.show();
  RunEventsFor(500);
  window.StartCommand();
  RunEventsFor(seconds * 1000);

  StationViews& views = window.Views();
  TrendWindow* trend = views.OpenTrend(0, {0, 1});
  WaitUntil([trend] { return !trend->IsLoading(); }, 20000);
  RunEventsFor(1500);
  PointAt(trend, 0.93);
  RunEventsFor(200);
  Save(&window, folder, "main-window-views.png");
  Save(trend, folder, "trend-live.png");

  views.StatisticsCommand();
  RunEventsFor(1200);
  Save(views.Statistics(), folder, "comm-stats.png");

  views.JournalCommand();
  AlarmJournalWindow* journal = views.Journal();
  WaitUntil([journal] { return !journal->Busy() && journal->Model().rowCount() > 0; }, 20000);
  // The operator acknowledges the latest alarm that has already cleared.
  for (const history::AlarmRecord& alarm : journal->Model().Alarms()) {
    if (!alarm.Active()) {
      journal->SelectAlarm(alarm.id);
      journal->AcknowledgeSelected();
      break;
    }
  }
  RunEventsFor(300);
  WaitUntil([journal] { return !journal->Busy(); }, 20000);
  journal->Table()->clearSelection();
  RunEventsFor(300);
  Save(journal, folder, "alarm-journal.png");

  trend->ShowRange(TrendRange::Week);
  WaitUntil([trend] { return !trend->IsLoading(); }, 60000);
  RunEventsFor(800);
  PointAt(trend, 0.61);
  RunEventsFor(200);
  Save(trend, folder, "trend-history-7d.png");

  window.StopCommand();
  return 0;
}

}  // namespace
}  // namespace velmora::shots

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  velmora::InstallUiLanguage(velmora::UiLanguageFor(""));
  if (argc < 2) {
    std::fprintf(stderr, "usage: velmora-views-shot OUTPUT_FOLDER [SECONDS_OF_ACQUISITION]\n");
    return 2;
  }
  const int seconds = argc > 2 ? std::max(5, std::atoi(argv[2])) : 40;
  try {
    return velmora::shots::Run(QString::fromLocal8Bit(argv[1]), seconds);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "velmora-views-shot: %s\n", error.what());
    return 1;
  }
}
