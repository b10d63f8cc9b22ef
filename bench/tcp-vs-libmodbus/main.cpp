// Reads the same simulated module over loopback with three clients, each on its own connection,
// and prints the exchanges per second of each and their ratios:
//  - ours: ReadDevice (request, response checks, decoding, as the workers poll);
//  - libmodbus: modbus_read_registers;
//  - floor: a minimal raw-socket client that sends the request once and receives until the MBAP
//    length says the frame is whole, with no checks at all. No client can do less work per
//    exchange, so it is the floor against which the other two are measured.
//
// The clients take turns exchange by exchange (the order of the three changes every round), so a
// disturbance of the machine falls on all of them alike. The benchmark pins itself and the
// simulator it starts to one processor: every exchange then runs client, simulator and client
// again on the same core, instead of depending on where the scheduler puts the two threads.
//
// Usage: tcp-vs-libmodbus [--cpu N | --cpu none] [exchanges per client (default 20000)]
// Without --cpu the environment variable VELMORA_BENCH_CPU is used ("N" or "none"); without both it
// pins to the last processor the process may use.
#include <modbus.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

#include "modbus/device_read.h"
#include "model/device_config.h"
#include "model/model_catalogue.h"
#include "platform/tcp_link.h"
#include "support/bench_simulator.h"
#include "support/cpu_pin.h"

namespace velmora::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kUnit = 1;
constexpr const char* kModelName = "QX-16C-R1";
constexpr int kWarmUpRounds = 500;
constexpr int kClients = 3;

// The minimal client: a blocking socket, one send, receives until the frame is whole.
class FloorClient {
 public:
  FloorClient(int port, std::uint16_t start, std::uint16_t count) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_port = htons(static_cast<std::uint16_t>(port));
    peer.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int on = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (fd_ < 0 || connect(fd_, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
      throw std::runtime_error("floor client: cannot connect");
    }
    request_ = {0, 0, 0, 0, 0, 6, kUnit, 3, static_cast<std::uint8_t>(start >> 8),
                static_cast<std::uint8_t>(start & 0xFF), static_cast<std::uint8_t>(count >> 8),
                static_cast<std::uint8_t>(count & 0xFF)};
  }
  ~FloorClient() { close(fd_); }
  FloorClient(const FloorClient&) = delete;
  FloorClient& operator=(const FloorClient&) = delete;

  bool Exchange() {
    ++transaction_;
    request_[0] = static_cast<std::uint8_t>(transaction_ >> 8);
    request_[1] = static_cast<std::uint8_t>(transaction_ & 0xFF);
    if (send(fd_, request_.data(), request_.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request_.size())) {
      return false;
    }
    std::size_t received = 0;
    while (received < 6 || received < 6u + ((frame_[4] << 8) | frame_[5])) {
      const ssize_t n = recv(fd_, frame_.data() + received, frame_.size() - received, 0);
      if (n <= 0) return false;
      received += static_cast<std::size_t>(n);
    }
    return true;
  }

 private:
  int fd_ = -1;
  std::uint16_t transaction_ = 0;
  std::array<std::uint8_t, 12> request_{};
  std::array<std::uint8_t, 300> frame_{};
};

struct ClientFigures {
  const char* name;
  std::vector<double> micros;  // the time of every timed exchange

  double Mean() const {
    double sum = 0;
    for (double t : micros) sum += t;
    return micros.empty() ? 0.0 : sum / static_cast<double>(micros.size());
  }
  double Percentile(double p) const {
    std::vector<double> sorted = micros;
    std::sort(sorted.begin(), sorted.end());
    return sorted.empty() ? 0.0 : sorted[static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1))];
  }
};

double LoadAverage() {
  std::ifstream in("/proc/loadavg");
  double load = -1;
  in >> load;
  return load;
}

int Run(int exchanges, const CpuChoice& choice) {
  std::string message;
  const int cpu = ApplyCpuChoice(choice, message);
  if (cpu == -2) {
    std::fprintf(stderr, "tcp-vs-libmodbus: %s\n", message.c_str());
    return 1;
  }
  // Started after the pinning, so the simulator and all its threads inherit it.
  BenchSimulator sim(VELMORA_SIM_PATH, {"--tcp", "127.0.0.1:0", "--unit", std::to_string(kUnit) + ":" + kModelName + ":values=fixed"});
  const int port = sim.endpoints().at(0).port;

  DeviceConfig device;
  device.Interface = kInterfaceEthernet;
  device.Model = FindModelByName(kModelName)->modelId;
  device.Slave = kUnit;
  device.Ip = "127.0.0.1";
  device.TcpPort = port;
  const int count = RegisterCount(FindModelById(device.Model));
  const int start = FindModelById(device.Model).startRegister;

  TcpLink link;
  if (!TcpConnect(device.Ip, device.TcpPort, link, message)) {
    std::fprintf(stderr, "connect: %s\n", message.c_str());
    return 1;
  }
  modbus_t* context = modbus_new_tcp("127.0.0.1", port);
  if (context == nullptr || modbus_connect(context) != 0) {
    std::fprintf(stderr, "libmodbus connect failed\n");
    return 1;
  }
  modbus_set_slave(context, kUnit);
  modbus_set_response_timeout(context, 1, 500000);
  FloorClient floor(port, static_cast<std::uint16_t>(start), static_cast<std::uint16_t>(count));

  std::vector<std::uint16_t> registers(static_cast<std::size_t>(count));
  DeviceReading reading;
  bool failed = false;
  const auto exchange = [&](int client) {
    switch (client) {
      case 0:
        if (!ReadDevice(device, SerialLink(), link, false, reading, message, nullptr, nullptr)) {
          std::fprintf(stderr, "ReadDevice: %s\n", message.c_str());
          failed = true;
        }
        break;
      case 1:
        if (modbus_read_registers(context, start, count, registers.data()) != count) {
          std::fprintf(stderr, "modbus_read_registers: %s\n", modbus_strerror(errno));
          failed = true;
        }
        break;
      default:
        if (!floor.Exchange()) {
          std::fprintf(stderr, "floor client: exchange failed\n");
          failed = true;
        }
        break;
    }
  };

  // Every order of the three clients in turn, so each follows each other one equally often.
  constexpr int kOrders[6][kClients] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}, {0, 2, 1}, {2, 1, 0}, {1, 0, 2}};
  std::array<ClientFigures, kClients> figures{{{"ReadDevice", {}}, {"modbus_read_registers", {}}, {"raw-socket floor", {}}}};
  for (ClientFigures& f : figures) f.micros.reserve(static_cast<std::size_t>(exchanges));
  const double loadBefore = LoadAverage();
  const auto wallStart = Clock::now();
  for (int round = -kWarmUpRounds; round < exchanges && !failed; ++round) {
    for (int client : kOrders[(round + kWarmUpRounds) % 6]) {
      const auto begin = Clock::now();
      exchange(client);
      const auto end = Clock::now();
      if (round >= 0) {
        figures[static_cast<std::size_t>(client)].micros.push_back(std::chrono::duration<double, std::micro>(end - begin).count());
      }
    }
  }
  const double wall = std::chrono::duration<double>(Clock::now() - wallStart).count();
  modbus_close(context);
  modbus_free(context);
  CloseTcpLink(link);
  if (failed) return 1;

  std::printf("model %s, %d registers, %d exchanges per client taking turns, %.1f s, load average %.1f before\n",
              kModelName, count, exchanges, wall, loadBefore);
  if (cpu >= 0) {
    std::printf("clients and simulator pinned to processor %d\n", cpu);
  } else {
    std::printf("not pinned\n");
  }
  // The median exchange stands for each client: a moment in which another process holds the
  // processor stretches single exchanges by milliseconds, which moves the mean but not the median.
  std::printf("%-22s %10s %12s %10s %10s\n", "client", "median us", "exchanges/s", "mean us", "p99 us");
  for (const ClientFigures& f : figures) {
    std::printf("%-22s %10.1f %12.0f %10.1f %10.1f\n", f.name, f.Percentile(0.5), 1e6 / f.Percentile(0.5), f.Mean(),
                f.Percentile(0.99));
  }
  const double ours = figures[0].Percentile(0.5);
  std::printf("ours / libmodbus %.2f, ours / floor %.2f (exchanges per second by the medians)\n",
              figures[1].Percentile(0.5) / ours, figures[2].Percentile(0.5) / ours);
  return 0;
}

}  // namespace
}  // namespace velmora::bench

int main(int argc, char** argv) {
  velmora::bench::CpuChoice choice;
  std::string message;
  if (!velmora::bench::ParseCpuChoice(argc, argv, choice, message)) {
    std::fprintf(stderr, "tcp-vs-libmodbus: %s\n", message.c_str());
    return 2;
  }
  const int exchanges = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20000;
  signal(SIGPIPE, SIG_IGN);
  try {
    return velmora::bench::Run(exchanges, choice);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "tcp-vs-libmodbus: %s\n", error.what());
    return 1;
  }
}
