// Reads the same simulated module over loopback with our ReadDevice and with libmodbus's
// modbus_read_registers, in alternating blocks within one run, and prints the exchanges per
// second of each and their ratio.
//
// Usage: tcp-vs-libmodbus [blocks (default 10)] [exchanges per block (default 2000)]
#include <modbus.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "modbus/device_read.h"
#include "model/device_config.h"
#include "model/model_catalogue.h"
#include "platform/tcp_link.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kUnit = 1;
constexpr const char* kModelName = "QX-16C-R1";

// velmora-sim as a child process serving one unit on a free loopback port.
class Simulator {
 public:
  Simulator() {
    int toChild[2];
    int fromChild[2];
    if (pipe(toChild) != 0 || pipe(fromChild) != 0) {
      std::perror("pipe");
      std::exit(1);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, toChild[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, fromChild[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, toChild[1]);
    posix_spawn_file_actions_addclose(&actions, fromChild[0]);
    const std::string unit = std::to_string(kUnit) + ":" + kModelName + ":values=fixed";
    std::vector<std::string> args = {VELMORA_SIM_PATH, "--tcp", "127.0.0.1:0", "--unit", unit};
    std::vector<char*> argv;
    for (std::string& arg : args) {
      argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, VELMORA_SIM_PATH, &actions, nullptr, argv.data(), environ) != 0) {
      std::fprintf(stderr, "cannot start %s\n", VELMORA_SIM_PATH);
      std::exit(1);
    }
    posix_spawn_file_actions_destroy(&actions);
    close(toChild[0]);
    close(fromChild[1]);
    toChild_ = toChild[1];
    fromChild_ = fromChild[0];
    std::string line;
    while (ReadLine(line) && line != "ready") {
      std::istringstream in(line);
      std::string kind;
      int index = 0;
      std::string host;
      in >> kind >> index >> host >> port_;
    }
    if (port_ <= 0) {
      std::fprintf(stderr, "the simulator did not report its port\n");
      std::exit(1);
    }
  }
  ~Simulator() {
    close(toChild_);  // end of input makes it exit
    int status = 0;
    waitpid(pid_, &status, 0);
    close(fromChild_);
  }

  int port() const { return port_; }

 private:
  bool ReadLine(std::string& line) {
    line.clear();
    char c = 0;
    while (true) {
      pollfd entry{fromChild_, POLLIN, 0};
      if (poll(&entry, 1, 10000) <= 0 || read(fromChild_, &c, 1) != 1) {
        return false;
      }
      if (c == '\n') {
        return true;
      }
      line.push_back(c);
    }
  }

  pid_t pid_ = -1;
  int toChild_ = -1;
  int fromChild_ = -1;
  int port_ = 0;
};

double Seconds(Clock::duration duration) { return std::chrono::duration<double>(duration).count(); }

}  // namespace

int main(int argc, char** argv) {
  const int blocks = argc > 1 ? std::atoi(argv[1]) : 10;
  const int perBlock = argc > 2 ? std::atoi(argv[2]) : 2000;
  signal(SIGPIPE, SIG_IGN);
  Simulator sim;

  velmora::DeviceConfig device;
  device.Interface = velmora::kInterfaceEthernet;
  device.Model = velmora::FindModelByName(kModelName)->modelId;
  device.Slave = kUnit;
  device.Ip = "127.0.0.1";
  device.TcpPort = sim.port();
  const int count = velmora::RegisterCount(velmora::FindModelById(device.Model));
  const int start = velmora::FindModelById(device.Model).startRegister;

  velmora::TcpLink link;
  std::string message;
  if (!velmora::TcpConnect(device.Ip, device.TcpPort, link, message)) {
    std::fprintf(stderr, "connect: %s\n", message.c_str());
    return 1;
  }
  modbus_t* context = modbus_new_tcp("127.0.0.1", sim.port());
  if (context == nullptr || modbus_connect(context) != 0) {
    std::fprintf(stderr, "libmodbus connect failed\n");
    return 1;
  }
  modbus_set_slave(context, kUnit);
  modbus_set_response_timeout(context, 1, 500000);

  Clock::duration ours{};
  Clock::duration theirs{};
  long long oursDone = 0;
  long long theirsDone = 0;
  std::vector<std::uint16_t> registers(static_cast<std::size_t>(count));
  velmora::DeviceReading reading;
  for (int block = 0; block < blocks; ++block) {
    // Alternate which client goes first so neither always runs on a warmer machine.
    for (int turn = 0; turn < 2; ++turn) {
      const bool oursTurn = (block + turn) % 2 == 0;
      const auto begin = Clock::now();
      for (int i = 0; i < perBlock; ++i) {
        if (oursTurn) {
          if (!velmora::ReadDevice(device, velmora::SerialLink(), link, false, reading, message, nullptr, nullptr)) {
            std::fprintf(stderr, "ReadDevice: %s\n", message.c_str());
            return 1;
          }
        } else if (modbus_read_registers(context, start, count, registers.data()) != count) {
          std::fprintf(stderr, "modbus_read_registers: %s\n", modbus_strerror(errno));
          return 1;
        }
      }
      (oursTurn ? ours : theirs) += Clock::now() - begin;
      (oursTurn ? oursDone : theirsDone) += perBlock;
    }
  }
  modbus_close(context);
  modbus_free(context);
  velmora::CloseTcpLink(link);

  const double oursRate = static_cast<double>(oursDone) / Seconds(ours);
  const double theirsRate = static_cast<double>(theirsDone) / Seconds(theirs);
  std::printf("model %s, %d registers, %d blocks of %d exchanges each\n", kModelName, count, blocks, perBlock);
  std::printf("ReadDevice:            %10.0f exchanges/s\n", oursRate);
  std::printf("modbus_read_registers: %10.0f exchanges/s\n", theirsRate);
  std::printf("ratio (ours / libmodbus): %.2f\n", oursRate / theirsRate);
  return 0;
}
