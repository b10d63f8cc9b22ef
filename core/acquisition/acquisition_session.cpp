#include "acquisition/acquisition_session.h"

#include <chrono>
#include <system_error>
#include <utility>

#include "acquisition/serial_bus_worker.h"
#include "acquisition/session_state.h"
#include "acquisition/tcp_bus_worker.h"
#include "platform/thread_timing.h"

namespace velmora {

namespace {

constexpr int kWaitStepMs = 250;
constexpr int kWorkerEndLimitMs = 12000;
// How late a TCP worker's pauses and time-outs may end. Hundreds of endpoint workers each end a
// pause every 80 ms or more; letting the kernel end the pauses that fall within 1 ms of each
// other on one timer interrupt makes a pause markedly cheaper, while 1 ms stays far below the
// shortest interval. Serial workers keep exact timing for their 5 ms pause before each request.
constexpr int kTcpWorkerTimerSlackUs = 1000;

// Takes the group's links away under the lock and closes them outside it. The worker sees the
// empty slot and leaves the closing to this path, so each link is closed exactly once.
void TakeAndCloseLinks(SessionState& state, BusGroup& group) {
  SerialLink serial;
  TcpLink socket;
  {
    std::lock_guard<std::mutex> lock(state.linkLock);
    serial = std::exchange(group.serial, SerialLink{});
    socket = std::exchange(group.socket, TcpLink{});
  }
  if (!serial.Empty()) CloseSerialPort(serial);
  if (!socket.Empty()) {
    socket.Shutdown();
    CloseTcpLink(socket);
  }
}

}  // namespace

AcquisitionSession::AcquisitionSession() : state_(std::make_shared<State>()) {}

AcquisitionSession::~AcquisitionSession() { EndRun(); }

void AcquisitionSession::EndRun() {
  ClearRunning();
  CloseAllLinks();
  WaitForWorkers();
  ClearReceiver();
}

void AcquisitionSession::Start(const std::vector<DeviceConfig>& devices,
                               std::shared_ptr<WorkerMessageReceiver> receiver) {
  EndRun();

  // A fresh state for the new run: a worker of the old run that was left detached keeps the old
  // one, whose running flag stays cleared.
  state_ = std::make_shared<State>();
  {
    std::lock_guard<std::mutex> lock(state_->postLock);
    state_->receiver = std::move(receiver);
  }
  state_->running.store(true, std::memory_order_release);

  for (BusGroup& formed : FormBusGroups(devices)) {
    auto group = std::make_shared<BusGroup>(std::move(formed));
    auto end = std::make_shared<WorkerEnd>();
    std::shared_ptr<State> state = state_;
    try {
      std::thread thread([state, group, end] {
        if (group->kind == kBusTcp) {
          AllowTimerSlack(kTcpWorkerTimerSlackUs);
          TcpBusWorkerLoop(*state, *group);
        } else {
          SerialBusWorkerLoop(*state, *group);
        }
        {
          std::lock_guard<std::mutex> lock(end->mutex);
          end->done = true;
        }
        end->ended.notify_all();
      });
      state_->workers.push_back(WorkerThread{std::move(thread), end});
      state_->groups.push_back(group);
      ++state_->workerCount;
    } catch (const std::system_error&) {
      // No thread for this group: its devices are simply not polled.
    }
  }
}

bool AcquisitionSession::IsRunning() const { return state_->IsRunning(); }

void AcquisitionSession::ClearRunning() {
  {
    // Taking the post lock waits for a post in progress, so nothing is posted after this returns.
    std::lock_guard<std::mutex> lock(state_->postLock);
    state_->running.store(false, std::memory_order_release);
  }
  state_->stopped.Signal();
}

void AcquisitionSession::CloseAllLinks() {
  for (const std::shared_ptr<BusGroup>& group : state_->groups) {
    if (group) TakeAndCloseLinks(*state_, *group);
  }
}

void AcquisitionSession::WaitForWorkers(const std::function<void()>& pump) {
  for (WorkerThread& worker : state_->workers) {
    if (!worker.thread.joinable()) continue;
    int counted = 0;
    for (;;) {
      bool ended = false;
      {
        std::unique_lock<std::mutex> lock(worker.end->mutex);
        ended = worker.end->ended.wait_for(lock, std::chrono::milliseconds(kWaitStepMs),
                                           [&] { return worker.end->done; });
      }
      if (ended) {
        worker.thread.join();
        break;
      }
      if (pump) pump();
      // A worker may have opened a new link meanwhile.
      CloseAllLinks();
      counted += kWaitStepMs;
      if (counted >= kWorkerEndLimitMs) {
        // No safe way to kill a thread: leave it running. It holds its group and the state
        // through shared pointers, so both stay valid until it ends.
        worker.thread.detach();
        break;
      }
    }
  }
  state_->workers.clear();
  state_->groups.clear();
}

void AcquisitionSession::ClearReceiver() {
  std::lock_guard<std::mutex> lock(state_->postLock);
  state_->receiver.reset();
}

std::shared_ptr<WorkerMessageReceiver> AcquisitionSession::Receiver() const {
  std::lock_guard<std::mutex> lock(state_->postLock);
  return state_->receiver;
}

int AcquisitionSession::WorkerCount() const { return state_->workerCount; }

std::vector<BusGroupSummary> AcquisitionSession::Groups() const {
  std::vector<BusGroupSummary> summaries;
  for (const std::shared_ptr<BusGroup>& group : state_->groups) {
    BusGroupSummary summary;
    summary.kind = group->kind;
    if (group->kind == kBusTcp) {
      summary.ip = EndpointIp(group->devices.front());
      summary.tcpPort = group->devices.front().TcpPort;
    } else {
      summary.comPort = group->comPort;
      summary.baud = group->baud;
      summary.parity = group->parity;
      summary.stopBits = group->stopBits;
    }
    for (const DeviceConfig& device : group->devices) summary.deviceIds.push_back(device.Id);
    summaries.push_back(std::move(summary));
  }
  return summaries;
}

}  // namespace velmora
