// Figures of the station's Modbus server:
//  - requests per second served to 8 clients reading flat out (libmodbus clients, each on its own
//    connection and thread), against the floor: the classic libmodbus server loop (select,
//    modbus_receive, modbus_reply) serving a static table of the same size, the least a server
//    on libmodbus can do per request. Both read the largest block the register map holds (the
//    32 registers of a 16-channel device's currents) unless a count is given;
//  - the cost to acquisition: the updates per second the engine delivers from the module
//    simulator with the server in its fan-out, without clients and while the 8 clients read flat
//    out. Polling must not slow down.
//
// Usage: modbus-server [requests per client (default 20000)] [seconds per acquisition phase
//                      (default 5)] [registers per request (default 32)]
#include <modbus.h>
#include <netinet/in.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "acquisition/acquisition_session.h"
#include "acquisition/message_fanout.h"
#include "acquisition/worker_messages.h"
#include "model/device_config.h"
#include "support/bench_simulator.h"
#include "upstream/modbus_server.h"

namespace velmora::bench {
namespace {

using Clock = std::chrono::steady_clock;

// Each of the eight reader threads opens its own libmodbus TCP connection.
constexpr int kClients = 8;
constexpr int kDevices = 8;
// Model row of the 16-channel device, the same model the simulator is started with in
// AcquisitionCost.
constexpr int kSixteenChannels = 0;  // QX-16C-R1
// Start address of every read and the first holding register of the floor server's table.
constexpr int kCurrentRegisters = 100;

double Seconds(Clock::time_point from) { return std::chrono::duration<double>(Clock::now() - from).count(); }

// Finds the port the kernel picked when the listener was bound to port 0.
int BoundPort(int socket) {
  sockaddr_in local{};
  socklen_t length = sizeof local;
  getsockname(socket, reinterpret_cast<sockaddr*>(&local), &length);
  return ntohs(local.sin_port);
}

// 8 clients, each reading `requests` times; the requests per second of all of them together.
// Stops early (and says so) when a read fails.
double ReadFlatOut(int port, int unit, int address, int count, int requests, std::atomic<bool>* stop = nullptr) {
  // Shared by all reader threads, so they are atomic; the lambdas capture them by reference, which
  // holds because every thread is joined before the function returns.
  std::atomic<long> done{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> clients;
  // The clock starts before the threads connect, so connection setup is counted in the rate.
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&] {
      modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
      if (ctx == nullptr || modbus_connect(ctx) != 0) {
        failures.fetch_add(1);
        if (ctx != nullptr) modbus_free(ctx);
        return;
      }
      modbus_set_slave(ctx, unit);
      std::vector<std::uint16_t> words(static_cast<std::size_t>(count));
      // With a stop flag the loop runs until the flag is set and `requests` is ignored; without
      // one it makes exactly `requests` reads unless one fails.
      for (int r = 0; stop != nullptr ? !stop->load() : r < requests; ++r) {
        // Any read that returns fewer than `count` registers counts as a failure and ends that
        // client's loop.
        if (modbus_read_registers(ctx, address, count, words.data()) != count) {
          failures.fetch_add(1);
          break;
        }
        done.fetch_add(1);
      }
      modbus_close(ctx);
      modbus_free(ctx);
    });
  }
  for (std::thread& client : clients) client.join();
  if (failures.load() > 0) std::printf("  (%d clients failed)\n", failures.load());
  return static_cast<double>(done.load()) / Seconds(start);
}

// The floor: libmodbus's own server loop over a static table, on its own thread.
class FloorServer {
 public:
  explicit FloorServer(int registers) {
    ctx_ = modbus_new_tcp("127.0.0.1", 0);
    // Holding and input registers both cover kCurrentRegisters up to kCurrentRegisters + registers
    // - 1 (100 to 131 for 32), so reads at 100 fall inside the table.
    mapping_ = modbus_mapping_new_start_address(0, 0, 0, 0, kCurrentRegisters, registers, kCurrentRegisters, registers);
    listen_ = modbus_tcp_listen(ctx_, kClients);
    if (ctx_ == nullptr || mapping_ == nullptr || listen_ < 0) throw std::runtime_error("floor server");
    // tab_registers is indexed from the start address, so index 0 holds register 100.
    for (int i = 0; i < registers; ++i) mapping_->tab_registers[i] = static_cast<std::uint16_t>(i);
    port_ = BoundPort(listen_);
    thread_ = std::thread([this] { Serve(); });
  }
  // The serving thread is stopped and joined before the sockets and mapping are freed, since Serve
  // uses all of them.
  ~FloorServer() {
    stop_.store(true);
    thread_.join();
    for (int s : clients_) close(s);
    close(listen_);
    modbus_mapping_free(mapping_);
    modbus_free(ctx_);
  }
  int port() const { return port_; }

 private:
  void Serve() {
    std::uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    while (!stop_.load()) {
      fd_set set;
      FD_ZERO(&set);
      FD_SET(listen_, &set);
      int highest = listen_;
      for (int s : clients_) {
        FD_SET(s, &set);
        highest = std::max(highest, s);
      }
      // The 100 ms select timeout bounds how long the destructor waits after setting stop_.
      timeval wait{0, 100000};
      if (select(highest + 1, &set, nullptr, nullptr, &wait) <= 0) continue;
      if (FD_ISSET(listen_, &set)) {
        int socket = listen_;
        // modbus_tcp_accept takes the listening socket by pointer and returns the new client
        // socket, which is watched from the next select on.
        const int client = modbus_tcp_accept(ctx_, &socket);
        if (client >= 0) clients_.push_back(client);
      }
      for (std::size_t i = 0; i < clients_.size();) {
        const int s = clients_[i];
        if (!FD_ISSET(s, &set)) {
          ++i;
          continue;
        }
        // One libmodbus context serves every client, so it is pointed at each ready socket before
        // receiving.
        modbus_set_socket(ctx_, s);
        const int length = modbus_receive(ctx_, query);
        if (length > 0) {
          modbus_reply(ctx_, query, length, mapping_);
          ++i;
        } else if (length < 0) {
          close(s);
          clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(i));
        } else {
          ++i;
        }
      }
    }
  }

  modbus_t* ctx_ = nullptr;
  modbus_mapping_t* mapping_ = nullptr;
  int listen_ = -1;
  int port_ = 0;
  std::vector<int> clients_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

DeviceConfig Device(int index, int port) {
  DeviceConfig device;
  device.Id = "DEV" + std::to_string(index + 1);
  device.Model = kSixteenChannels;
  device.Interface = kInterfaceEthernet;
  device.Ip = "127.0.0.1";
  device.TcpPort = port;
  device.Slave = 1;
  // 80 ms per device; in AcquisitionCost eight such devices make at most 8 × 1000 / 80 = 100
  // updates a second.
  device.Interval = 80;
  return device;
}

// Counts the good updates the engine delivers.
class CountingReceiver : public WorkerMessageReceiver {
 public:
  // Always alive and always accepting, so the fan-out never drops it.
  bool IsAlive() const override { return true; }
  bool PostDeviceUpdate(std::unique_ptr<DeviceStatus> status) override {
    // Only Ok updates are counted; the count is read from the measuring thread, hence atomic.
    if (status->status == UpdateStatus::Ok) good.fetch_add(1);
    return true;
  }
  bool PostLogLine(std::unique_ptr<std::string>) override { return true; }
  std::atomic<long> good{0};
};

void RequestRates(int requests, int registers) {
  std::printf("Requests per second, %d clients reading %d registers flat out (%d requests each)\n", kClients,
              registers, requests);
  double floor = 0;
  {
    // Scoped so the floor server's thread and sockets are gone before the station's server starts.
    FloorServer server(registers);
    floor = ReadFlatOut(server.port(), 1, kCurrentRegisters, registers, requests);
  }
  ModbusServerSettings settings;
  settings.port = 0;
  // The station's server listens on its own port from settings; the 502 here is only the device's
  // configured port.
  std::vector<DeviceConfig> devices = {Device(0, 502)};
  auto server = std::make_shared<ModbusServer>(settings, devices);
  std::string message;
  if (!server->Start(message)) throw std::runtime_error(message);
  auto reading = std::make_unique<DeviceStatus>();
  reading->deviceId = devices[0].Id;
  reading->channelCount = 16;
  reading->current.fill(1.5);
  reading->timeMs = UtcNowMs();
  // One 16-channel reading for DEV1 is posted before the clients start, and they read unit 1,
  // which matches the device's slave number.
  server->PostDeviceUpdate(std::move(reading));
  const double ours = ReadFlatOut(server->Port(), 1, kCurrentRegisters, registers, requests);
  server->Stop();
  std::printf("  floor (libmodbus server loop, static table)  %10.0f requests/s\n", floor);
  std::printf("  station's Modbus server                      %10.0f requests/s\n", ours);
  // Prints 0 rather than dividing when the floor rate is 0.
  std::printf("  ratio to the floor                           %10.2f\n", floor > 0 ? ours / floor : 0.0);
}

void AcquisitionCost(int seconds) {
  std::vector<std::string> args = {"--tcp", "127.0.0.1:0"};
  for (int unit = 1; unit <= kDevices; ++unit) {
    args.push_back("--unit");
    args.push_back(std::to_string(unit) + ":QX-16C-R1:values=fixed");
  }
  // One simulator TCP endpoint on an ephemeral port holds eight units, which the eight devices
  // below reach as slaves 1 to 8 through the same port.
  BenchSimulator sim(VELMORA_SIM_PATH, args);
  std::vector<DeviceConfig> devices;
  for (int i = 0; i < kDevices; ++i) {
    devices.push_back(Device(i, sim.endpoints().at(0).port));
    devices.back().Slave = i + 1;
  }
  std::printf("Acquisition, %d devices every 80 ms on one gateway, %d s per phase\n", kDevices, seconds);
  double rates[2] = {0, 0};
  for (int phase = 0; phase < 2; ++phase) {
    ModbusServerSettings settings;
    settings.port = 0;
    auto server = std::make_shared<ModbusServer>(settings, devices);
    std::string message;
    if (!server->Start(message)) throw std::runtime_error(message);
    auto counter = std::make_shared<CountingReceiver>();
    AcquisitionSession session;
    // The fan-out hands every update to both the counter and the server, so the server is in the
    // acquisition path in both phases.
    session.Start(devices, std::make_shared<MessageFanout>(
                               std::vector<std::shared_ptr<WorkerMessageReceiver>>{counter, server}));
    // The first second is excluded so link setup does not lower the rate.
    std::this_thread::sleep_for(std::chrono::seconds(1));  // connected and polling
    const long before = counter->good.load();
    const Clock::time_point start = Clock::now();
    std::atomic<bool> stop{false};
    double served = 0;
    std::thread readers;
    // Only phase 1 starts readers; they use the stop flag, so their request count of 0 is ignored
    // and they always read 32 registers from unit 1.
    if (phase == 1) readers = std::thread([&] { served = ReadFlatOut(server->Port(), 1, kCurrentRegisters, 32, 0, &stop); });
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    rates[phase] = static_cast<double>(counter->good.load() - before) / Seconds(start);
    // Readers are stopped before the session and server shut down, so they do not read from a
    // server that is stopping.
    stop.store(true);
    if (readers.joinable()) readers.join();
    session.ClearRunning();
    session.CloseAllLinks();
    session.WaitForWorkers();
    session.ClearReceiver();
    server->Stop();
    std::printf("  %-44s %10.1f updates/s", phase == 0 ? "server without clients" : "8 clients reading flat out",
                rates[phase]);
    if (phase == 1) std::printf("   (%0.f requests/s served meanwhile)", served);
    std::printf("\n");
  }
  // With 100 updates/s without clients and 99 with them the ratio prints 0.990.
  std::printf("  ratio (with clients / without)               %10.3f\n", rates[0] > 0 ? rates[1] / rates[0] : 0.0);
}

}  // namespace
}  // namespace velmora::bench

int main(int argc, char** argv) {
  // atoi yields 0 for non-numeric text, which the std::max(1, ...) below turns into 1.
  const int requests = argc > 1 ? std::atoi(argv[1]) : 20000;
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 5;
  const int registers = argc > 3 ? std::atoi(argv[3]) : 32;
  try {
    // Register counts are clamped to 1..32, so 100 becomes 32 and 0 becomes 1.
    velmora::bench::RequestRates(std::max(1, requests), std::clamp(registers, 1, 32));
    velmora::bench::AcquisitionCost(std::max(1, seconds));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "modbus-server: %s\n", e.what());
    return 1;
  }
  return 0;
}
