#include "upstream/modbus_server.h"

#include <modbus.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "platform/ipv4_text.h"
#include "platform/server_socket.h"
#include "platform/socket_poll.h"
#include "upstream/allow_list.h"
#include "upstream/request_frame.h"
#include "upstream/station_table.h"

namespace velmora {

namespace {

// Updates waiting for the server's thread; beyond it the oldest goes (only the latest matter).
constexpr std::size_t kMaxQueuedUpdates = 8192;
// Connections taken from the listening socket per round, so a flood of connects leaves time for
// the clients already served.
constexpr int kAcceptsPerRound = 32;
// Frames answered per client per round, so a client that sends flat out shares the thread.
constexpr int kFramesPerRound = 16;
// The longest a round waits: the idle time-outs and the stop request are looked at this often.
constexpr int kRoundMs = 200;
constexpr std::int64_t kLogPauseMs = 60000;

std::int64_t SteadyMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A line that is logged at most once a minute; the occurrences in between are counted.
struct ThrottledLog {
  std::int64_t lastMs = -kLogPauseMs;
  int held = 0;

  // True when a line is due now; count is then the occurrences since the last line (this one included).
  bool Due(std::int64_t nowMs, int& count) {
    ++held;
    if (nowMs - lastMs < kLogPauseMs) return false;
    lastMs = nowMs;
    count = held;
    held = 0;
    return true;
  }
};

}  // namespace

// The server's thread and everything it owns: the libmodbus context, the listening socket, the
// clients and the table of the devices.
class ModbusServer::Loop {
 public:
  Loop(ModbusServer& owner, modbus_t* context, int listenSocket, AllowList allow)
      : owner_(owner), context_(context), listen_(listenSocket), allow_(std::move(allow)), table_(owner.devices_) {}

  ~Loop() {
    for (const Client& client : clients_) CloseSocket(client.socket);
    CloseSocket(listen_);
    // The context's own socket is the last client it replied to, already closed above.
    modbus_set_socket(context_, -1);
    modbus_free(context_);
  }

  void Run() {
    std::vector<SocketPoll> set;
    while (!owner_.stopping_.load()) {
      set.clear();
      set.push_back(SocketPoll{owner_.wake_.Descriptor(), POLLIN, 0});
      set.push_back(SocketPoll{listen_, POLLIN, 0});
      for (const Client& client : clients_) set.push_back(SocketPoll{client.socket, POLLIN, 0});
      const int ready = PollSockets(set.data(), set.size(), kRoundMs);
      if (owner_.stopping_.load()) break;
      TakeUpdates();
      if (ready > 0) {
        const std::size_t served = clients_.size();
        // The clients polled are the first `served` ones; accepting below may only append or evict.
        std::vector<int> readable;
        for (std::size_t i = 0; i < served; ++i) {
          if (set[i + 2].revents != 0) readable.push_back(clients_[i].socket);
        }
        for (int socket : readable) ServeClient(socket);
        if ((set[1].revents & POLLIN) != 0) AcceptWaiting();
      }
      DropIdle(SteadyMs());
    }
  }

 private:
  struct Client {
    int socket = -1;
    std::uint32_t peer = 0;
    std::int64_t lastRequestMs = 0;
    std::unique_ptr<FrameAssembler> frames = std::make_unique<FrameAssembler>();
  };

  void TakeUpdates() {
    if (!owner_.pending_.exchange(false)) return;
    std::deque<std::unique_ptr<DeviceStatus>> updates;
    bool stopped = false;
    {
      std::lock_guard<std::mutex> lock(owner_.lock_);
      updates.swap(owner_.updates_);
      stopped = owner_.stopMarked_;
    }
    for (const auto& update : updates) table_.Apply(*update);
    if (stopped) table_.MarkAcquisitionStopped();
  }

  void AcceptWaiting() {
    for (int i = 0; i < kAcceptsPerRound; ++i) {
      std::uint32_t peer = 0;
      const int socket = AcceptClient(listen_, peer);
      if (socket < 0) return;
      const std::int64_t now = SteadyMs();
      if (!allow_.Allows(peer)) {
        CloseSocket(socket);
        int count = 0;
        if (refusedLog_.Due(now, count)) {
          Log("拒绝 Modbus 客户端 " + Ipv4Text(peer) + "：不在 AllowFrom 中（一分钟内共 " + std::to_string(count) +
              " 次）");
        }
        continue;
      }
      if (clients_.size() >= static_cast<std::size_t>(owner_.settings_.maxClients)) EvictIdlest(now);
      Client client;
      client.socket = socket;
      client.peer = peer;
      client.lastRequestMs = now;
      clients_.push_back(std::move(client));
      ClientsChanged();
    }
  }

  void EvictIdlest(std::int64_t now) {
    const auto idlest = std::min_element(clients_.begin(), clients_.end(), [](const Client& a, const Client& b) {
      return a.lastRequestMs < b.lastRequestMs;
    });
    if (idlest == clients_.end()) return;
    int count = 0;
    if (evictedLog_.Due(now, count)) {
      Log("Modbus 客户端已达上限 " + std::to_string(owner_.settings_.maxClients) + " 个：断开空闲最久的 " +
          Ipv4Text(idlest->peer) + "（一分钟内共 " + std::to_string(count) + " 次）");
    }
    Close(idlest->socket);
  }

  // Reads what the client sent and answers every whole frame; closes it when the stream is broken.
  void ServeClient(int socket) {
    const auto found = std::find_if(clients_.begin(), clients_.end(), [socket](const Client& c) { return c.socket == socket; });
    if (found == clients_.end()) return;
    Client& client = *found;
    for (int frames = 0; frames < kFramesPerRound;) {
      FrameAssembler& assembler = *client.frames;
      const long n = ReceiveAvailable(socket, assembler.Tail(), assembler.Wanted());
      if (n == -1) return;
      if (n <= 0) {
        Close(socket);
        return;
      }
      const FrameAssembler::State state = assembler.Added(static_cast<std::size_t>(n));
      if (state == FrameAssembler::State::NeedMore) continue;
      if (state == FrameAssembler::State::Malformed || !Answer(client)) {
        Close(socket);
        return;
      }
      assembler.Clear();
      client.lastRequestMs = SteadyMs();
      ++frames;
    }
  }

  bool Answer(Client& client) {
    TakeUpdates();
    const FrameAssembler& assembler = *client.frames;
    const RequestAnswer answer =
        AnswerRequest(assembler.Frame(), assembler.FrameSize(),
                      [this](int unit) { return table_.ForUnit(unit); }, UtcNowMs());
    modbus_set_socket(context_, client.socket);
    const bool sent = ReplyToFrame(context_, assembler.Frame(), assembler.FrameSize(), answer);
    if (sent) owner_.answered_.fetch_add(1);
    return sent;
  }

  void DropIdle(std::int64_t now) {
    const std::int64_t limit = static_cast<std::int64_t>(owner_.settings_.idleTimeoutS) * 1000;
    std::vector<int> idle;
    for (const Client& client : clients_) {
      if (now - client.lastRequestMs >= limit) idle.push_back(client.socket);
    }
    for (int socket : idle) Close(socket);
  }

  void Close(int socket) {
    const auto found = std::find_if(clients_.begin(), clients_.end(), [socket](const Client& c) { return c.socket == socket; });
    if (found == clients_.end()) return;
    CloseSocket(socket);
    clients_.erase(found);
    ClientsChanged();
  }

  void ClientsChanged() {
    owner_.clients_.store(static_cast<int>(clients_.size()));
    if (owner_.hooks_.clientsChanged) owner_.hooks_.clientsChanged();
  }

  void Log(const std::string& line) {
    if (owner_.hooks_.log) owner_.hooks_.log(line);
  }

  ModbusServer& owner_;
  modbus_t* context_;
  int listen_;
  AllowList allow_;
  StationTable table_;
  std::vector<Client> clients_;
  ThrottledLog refusedLog_;
  ThrottledLog evictedLog_;
};

ModbusServer::ModbusServer(ModbusServerSettings settings, std::vector<DeviceConfig> devices, ModbusServerHooks hooks)
    : settings_(std::move(settings)), devices_(std::move(devices)), hooks_(std::move(hooks)) {}

ModbusServer::~ModbusServer() { Stop(); }

bool ModbusServer::Start(std::string& message) {
  if (thread_.joinable()) return true;
  std::uint32_t bindAddress = 0;
  if (settings_.bind != "0.0.0.0" && !ParseDottedIpv4(settings_.bind, bindAddress)) {
    message = "[ModbusServer] 的 Bind 不是 IPv4 地址：" + settings_.bind;
    return false;
  }
  AllowList allow;
  if (std::string bad; !allow.Parse(settings_.allowFrom, bad)) {
    message = "[ModbusServer] 的 AllowFrom 有无法识别的项：" + bad;
    return false;
  }
  // libmodbus takes "0.0.0.0" (any text starting with 0) as every interface, other texts as given.
  const std::string bind = bindAddress == 0 ? std::string("0.0.0.0") : Ipv4Text(bindAddress);
  modbus_t* context = modbus_new_tcp(bind.c_str(), settings_.port);
  if (context == nullptr) {
    message = "Modbus 服务无法创建";
    return false;
  }
  const int listenSocket = modbus_tcp_listen(context, 64);
  if (listenSocket < 0 || !SetSocketNonBlocking(listenSocket)) {
    message = "Modbus 服务无法监听 " + bind + ":" + std::to_string(settings_.port) + "：" + modbus_strerror(errno);
    if (listenSocket >= 0) CloseSocket(listenSocket);
    modbus_free(context);
    return false;
  }
  port_.store(SocketLocalPort(listenSocket));
  loop_ = std::make_unique<Loop>(*this, context, listenSocket, std::move(allow));
  stopping_.store(false);
  wake_.Reset();
  alive_.store(true);
  thread_ = std::thread([this] { loop_->Run(); });
  return true;
}

void ModbusServer::Stop() {
  alive_.store(false);
  stopping_.store(true);
  wake_.Signal();
  if (thread_.joinable()) thread_.join();
  loop_.reset();
  if (clients_.exchange(0) != 0 && hooks_.clientsChanged) hooks_.clientsChanged();
}

void ModbusServer::MarkAcquisitionStopped() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    stopMarked_ = true;
  }
  pending_.store(true);
}

std::string ModbusServer::Address() const {
  if (port_.load() == 0) return {};
  return settings_.bind + ":" + std::to_string(port_.load());
}

std::int64_t ModbusServer::UpdatesDropped() const {
  std::lock_guard<std::mutex> lock(lock_);
  return dropped_;
}

bool ModbusServer::IsAlive() const { return alive_.load(); }

bool ModbusServer::PostDeviceUpdate(std::unique_ptr<DeviceStatus> status) {
  if (!alive_.load() || status == nullptr) return false;
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (updates_.size() >= kMaxQueuedUpdates) {
      updates_.pop_front();
      ++dropped_;
    }
    updates_.push_back(std::move(status));
  }
  pending_.store(true);
  return true;
}

bool ModbusServer::PostLogLine(std::unique_ptr<std::string> line) {
  (void)line;
  return alive_.load();
}

}  // namespace velmora
