// Worker messages reach the main window in batches: the receiver posts one event when its queue
// stops being empty and the window takes the whole queue, applies every message in order and
// repaints a device's rows once for all the updates of a batch.

#include <QCoreApplication>
#include <QLabel>
#include <QListWidget>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "config/config_store.h"
#include "main/list_texts.h"
#include "main/realtime_list_model.h"
#include "main/velmora_dlg.h"
#include "main/worker_events.h"
#include "platform/com_ports.h"
#include "support/temp_dir.h"
#include "window_probe.h"

using namespace velmora;
using velmora::test::TempDir;

namespace {

constexpr int kWait = 15000;

// Counts the batch events it receives and takes the queue like the window does.
class BatchTarget : public QObject {
 public:
  WindowMessageReceiver* receiver = nullptr;
  int events = 0;
  std::vector<WorkerMessage> taken;

  bool event(QEvent* event) override {
    if (event->type() != kWorkerMessagesEvent) return QObject::event(event);
    ++events;
    std::vector<WorkerMessage> batch;
    receiver->TakeQueued(batch);
    for (WorkerMessage& message : batch) taken.push_back(std::move(message));
    return true;
  }
};

std::unique_ptr<DeviceStatus> Update(const std::string& id, UpdateStatus status, const std::string& message,
                                     double value = 0.0) {
  auto update = std::make_unique<DeviceStatus>();
  update->deviceId = id;
  update->status = status;
  update->message = message;
  if (status == UpdateStatus::Ok) {
    update->channelCount = 8;
    update->current.fill(value);
  }
  return update;
}

std::string Describe(const WorkerMessage& message) {
  return message.status ? "update " + message.status->deviceId : "log " + *message.line;
}

using test::LogTexts;

// The log lines that contain the marker, in order.
QStringList LinesWith(const CVelmoraDlg& window, const QString& marker) {
  QStringList lines;
  for (const QString& line : LogTexts(window)) {
    if (line.contains(marker)) lines << line;
  }
  return lines;
}

// Number of dataChanged signals whose first row lies in the device's run of realtime rows.
int ChangesOfDevice(const QSignalSpy& changes, const RealtimeListModel& model, int tableIndex) {
  const int first = model.RowOfRowData(tableIndex * kRealtimeRowDataStride);
  int count = 0;
  for (const QList<QVariant>& change : changes) {
    count += model.RunOf(change[0].toModelIndex().row()).first == first ? 1 : 0;
  }
  return count;
}

}  // namespace

class MainWorkerEventsTest : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<TempDir> dir;
  std::string configPath;

 private slots:
  void init() {
    dir = std::make_unique<TempDir>();
    // COM9 does not exist in this device folder: its worker fails to open it every 2 s, so the
    // window runs while the messages under test come from the test. The second device is not
    // polled (disabled), but updates for it are applied like any other.
    SetDeviceDirectory(dir->path());
    DeviceConfig bus;
    bus.Id = "A1";
    bus.Name = "总线表";
    bus.Interface = kInterfaceRs485;
    bus.ComPort = 9;
    bus.Model = 3;
    DeviceConfig quiet;
    quiet.Id = "B2";
    quiet.Name = "注入表";
    quiet.Interface = kInterfaceEthernet;
    quiet.Ip = "127.0.0.1";
    quiet.TcpPort = 1;
    quiet.Model = 3;  // eight channels
    quiet.Enabled = 0;
    configPath = dir->File("Velmora.ini");
    QVERIFY(SaveConfiguration(configPath, {bus, quiet}));
  }

  void cleanup() {
    SetDeviceDirectory("");
    dir.reset();
  }

  void ReceiverPostsOneEventPerBatchAndKeepsTheOrder() {
    BatchTarget target;
    WindowMessageReceiver receiver(&target);
    target.receiver = &receiver;

    QVERIFY(receiver.PostDeviceUpdate(Update("D1", UpdateStatus::Ok, "正常")));
    QVERIFY(receiver.PostLogLine(std::make_unique<std::string>("第一行")));
    QVERIFY(receiver.PostDeviceUpdate(Update("D2", UpdateStatus::ReadFailed, "响应超时")));
    QCOMPARE(receiver.PostedCount(), std::uint64_t{3});
    QCOMPARE(receiver.TakenCount(), std::uint64_t{0});
    QCoreApplication::processEvents();
    QCOMPARE(target.events, 1);
    QCOMPARE(target.taken.size(), std::size_t{3});
    QCOMPARE(Describe(target.taken[0]), std::string("update D1"));
    QCOMPARE(Describe(target.taken[1]), std::string("log 第一行"));
    QCOMPARE(Describe(target.taken[2]), std::string("update D2"));
    QCOMPARE(receiver.TakenCount(), std::uint64_t{3});
    QCOMPARE(receiver.TakenUpdateCount(), std::uint64_t{2});

    // Once the queue has been taken, the next message announces itself again.
    QVERIFY(receiver.PostLogLine(std::make_unique<std::string>("第二行")));
    QCoreApplication::processEvents();
    QCOMPARE(target.events, 2);
    QCOMPARE(Describe(target.taken.back()), std::string("log 第二行"));

    // Dropped messages go with their event; the queue then works as before.
    QVERIFY(receiver.PostLogLine(std::make_unique<std::string>("丢弃")));
    receiver.DropQueued();
    QCoreApplication::processEvents();
    QCOMPARE(target.events, 2);
    QCOMPARE(receiver.PostedCount(), receiver.TakenCount());
    QVERIFY(receiver.PostLogLine(std::make_unique<std::string>("第三行")));
    QCoreApplication::processEvents();
    QCOMPARE(target.events, 3);
    QCOMPARE(Describe(target.taken.back()), std::string("log 第三行"));

    // A detached receiver refuses (and destroys) what it is given, and posts nothing.
    receiver.Detach();
    QVERIFY(!receiver.IsAlive());
    QVERIFY(!receiver.PostDeviceUpdate(Update("D3", UpdateStatus::Ok, "正常")));
    QVERIFY(!receiver.PostLogLine(std::make_unique<std::string>("迟到")));
    QVERIFY(!receiver.PostDeviceUpdate(nullptr));
    QCoreApplication::processEvents();
    QCOMPARE(target.events, 3);
    QCOMPARE(target.taken.size(), std::size_t{5});
  }

  // Threads post while the target takes batches: nothing is lost or stalls, and every thread's
  // messages arrive in the order that thread posted them.
  void PostsFromManyThreadsArriveCompleteAndInOrder() {
    BatchTarget target;
    WindowMessageReceiver receiver(&target);
    target.receiver = &receiver;
    constexpr int kThreads = 4;
    constexpr int kPerThread = 500;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&receiver, t] {
        for (int i = 0; i < kPerThread; ++i) {
          receiver.PostLogLine(std::make_unique<std::string>(std::to_string(t) + ":" + std::to_string(i)));
        }
      });
    }
    QTRY_COMPARE_WITH_TIMEOUT(target.taken.size(), std::size_t{kThreads * kPerThread}, kWait);
    for (std::thread& thread : threads) thread.join();
    QCoreApplication::processEvents();
    QCOMPARE(target.taken.size(), std::size_t{kThreads * kPerThread});
    std::vector<int> next(kThreads, 0);
    for (const WorkerMessage& message : target.taken) {
      const std::string& line = *message.line;
      const int t = std::stoi(line.substr(0, line.find(':')));
      QCOMPARE(std::stoi(line.substr(line.find(':') + 1)), next[static_cast<std::size_t>(t)]);
      ++next[static_cast<std::size_t>(t)];
    }
    QCOMPARE(receiver.PostedCount(), receiver.TakenCount());
  }

  // A batch is applied message by message, as single messages are: failure lines and worker log
  // lines keep their order, the third failure takes the device offline, the last reading wins,
  // the status line counts as before, and the device's rows are repainted once for the batch.
  void WindowAppliesABatchInOrderAndRepaintsOnce() {
    CVelmoraDlg window(configPath);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    window.StartCommand();
    QVERIFY(window.IsAcquisitionRunning());
    const std::shared_ptr<WorkerMessageReceiver> receiver = window.Session().Receiver();
    QVERIFY(receiver != nullptr);
    const RealtimeListModel& realtime = *window.RealtimeModel();

    // A reading first, so the device is online; its rows are repainted once.
    QSignalSpy changes(&realtime, &QAbstractItemModel::dataChanged);
    QVERIFY(receiver->PostDeviceUpdate(Update("B2", UpdateStatus::Ok, "正常", 1.0)));
    QTRY_COMPARE_WITH_TIMEOUT(ChangesOfDevice(changes, realtime, 1), 1, kWait);
    QCOMPARE(window.DeviceTable()[1].online, 1);

    QVERIFY(receiver->PostDeviceUpdate(Update("B2", UpdateStatus::ReadFailed, "注入失败一")));
    QVERIFY(receiver->PostLogLine(std::make_unique<std::string>("注入日志")));
    QVERIFY(receiver->PostDeviceUpdate(Update("B2", UpdateStatus::ReadFailed, "注入失败二")));
    QVERIFY(receiver->PostDeviceUpdate(Update("B2", UpdateStatus::ReadFailed, "注入失败三")));
    QTRY_COMPARE_WITH_TIMEOUT(LinesWith(window, "注入").size(), qsizetype{4}, kWait);
    QCOMPARE(LinesWith(window, "注入"),
             (QStringList{"注入表 (B2): 注入失败一", "注入日志", "注入表 (B2): 注入失败二", "注入表 (B2): 注入失败三"}));
    QCOMPARE(window.DeviceTable()[1].failCount, 3);
    QCOMPARE(window.DeviceTable()[1].online, 0);
    QCOMPARE(window.DeviceTable()[1].lastError, std::string("注入失败三"));
    QCOMPARE(window.findChild<QLabel*>("statusLine")->text(), QString("采集运行中    在线 0 / 1"));
    QTRY_COMPARE_WITH_TIMEOUT(ChangesOfDevice(changes, realtime, 1), 2, kWait);

    // A success after failures in one batch: online again with the last values.
    QVERIFY(receiver->PostDeviceUpdate(Update("B2", UpdateStatus::ReadFailed, "注入失败四")));
    QVERIFY(receiver->PostDeviceUpdate(Update("B2", UpdateStatus::Ok, "正常", 2.5)));
    QVERIFY(receiver->PostDeviceUpdate(Update("B2", UpdateStatus::Ok, "正常", 3.5)));
    QTRY_COMPARE_WITH_TIMEOUT(window.DeviceTable()[1].current[0], 3.5, kWait);
    QCOMPARE(window.DeviceTable()[1].online, 1);
    QCOMPARE(window.DeviceTable()[1].failCount, 0);
    QCOMPARE(window.DeviceTable()[1].current[0], 3.5);
    QTRY_COMPARE_WITH_TIMEOUT(ChangesOfDevice(changes, realtime, 1), 3, kWait);
    QTest::qWait(2 * kFrameMs);
    QCOMPARE(ChangesOfDevice(changes, realtime, 1), 3);
  }

  // Messages still queued when Stop comes are dropped unapplied, and later ones are ignored.
  void StopDropsQueuedMessages() {
    CVelmoraDlg window(configPath);
    window.StartCommand();
    const std::shared_ptr<WorkerMessageReceiver> receiver = window.Session().Receiver();
    QVERIFY(receiver != nullptr);
    QVERIFY(receiver->PostDeviceUpdate(Update("B2", UpdateStatus::ReadFailed, "排队失败")));
    QVERIFY(receiver->PostLogLine(std::make_unique<std::string>("排队日志")));
    window.StopCommand();
    QCOMPARE(window.MessageReceiver().PostedCount(), window.MessageReceiver().TakenCount());
    QVERIFY(receiver->PostLogLine(std::make_unique<std::string>("停止后日志")));
    QCoreApplication::processEvents();
    QTest::qWait(2 * kFrameMs);
    QVERIFY(LinesWith(window, "排队").isEmpty());
    QVERIFY(LinesWith(window, "停止后").isEmpty());
    QCOMPARE(LogTexts(window).last(), QString("采集已停止"));
    QCOMPARE(window.DeviceTable()[1].failCount, 0);
    QCOMPARE(window.findChild<QLabel*>("statusLine")->text(), QString("已停止采集"));
  }
};

QTEST_MAIN(MainWorkerEventsTest)
#include "main_worker_events_test.moc"
