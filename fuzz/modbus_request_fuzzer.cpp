// Feeds arbitrary byte streams to the Modbus server's request handling as if a client had sent
// them in chunks: frame assembly, the answer from a table of devices, and the reply libmodbus
// builds and sends on a socket pair, which is read back and checked against the answer.
// Input: chunk size, then the stream.
#include <sys/socket.h>
#include <unistd.h>

#include <modbus.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz_require.h"
#include "upstream/request_frame.h"
#include "upstream/station_table.h"

using velmora::fuzz::Require;

namespace {

// Two devices with readings and alarms, one disabled, one with a fixed unit id.
velmora::StationTable& Table() {
  static velmora::StationTable* table = [] {
    std::vector<velmora::DeviceConfig> devices(3);
    devices[0].Id = "A";
    devices[0].Model = 11;
    devices[0].Channels[0].IMax = {true, 1.0};
    devices[1].Id = "B";
    devices[1].Enabled = 0;
    devices[2].Id = "C";
    devices[2].ServerUnit = 200;
    auto* created = new velmora::StationTable(devices);
    velmora::DeviceStatus update;
    update.deviceId = "A";
    update.channelCount = 4;
    update.hasVoltage = 1;
    update.current.fill(2.5);
    update.voltage.fill(230.0);
    update.timeMs = 1'700'000'000'000;
    created->Apply(update);
    update.deviceId = "C";
    update.channelCount = 16;
    created->Apply(update);
    return created;
  }();
  return *table;
}

struct Pair {
  Pair() {
    Require(socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, ends) == 0);
    context = modbus_new_tcp("127.0.0.1", 1502);
    Require(context != nullptr);
    modbus_set_socket(context, ends[0]);
  }
  ~Pair() {
    modbus_set_socket(context, -1);
    modbus_free(context);
    close(ends[0]);
    close(ends[1]);
  }
  int ends[2] = {-1, -1};
  modbus_t* context = nullptr;
};

// Checks the reply on the wire against the answer it was built from.
void CheckReply(const unsigned char* frame, const velmora::RequestAnswer& answer, int peer) {
  unsigned char reply[300];
  const ssize_t n = recv(peer, reply, sizeof reply, 0);
  Require(n >= 9, "a reply was sent");
  Require(reply[0] == frame[0] && reply[1] == frame[1], "the transaction id is echoed");
  Require(reply[2] == 0 && reply[3] == 0, "protocol id 0");
  Require(((reply[4] << 8) | reply[5]) == n - 6, "the MBAP length matches the reply");
  Require(reply[6] == frame[6], "the unit id is echoed");
  if (answer.exception != 0) {
    Require(n == 9 && reply[7] == (frame[7] | 0x80) && reply[8] == answer.exception, "the exception reply");
    return;
  }
  Require(reply[7] == frame[7] && reply[8] == 2 * answer.count && n == 9 + 2 * answer.count, "the register reply");
  for (int i = 0; i < answer.count; ++i) {
    const int word = (reply[9 + 2 * i] << 8) | reply[10 + 2 * i];
    Require(word == answer.registers[static_cast<std::size_t>(i)], "the registers of the answer");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t size) {
  using namespace velmora;
  if (size < 1) return 0;
  const std::size_t chunk = 1 + input[0] % 64;
  const std::uint8_t* stream = input + 1;
  const std::size_t streamSize = size - 1;
  static Pair pair;
  const SnapshotLookup lookup = [](int unit) { return Table().ForUnit(unit); };

  FrameAssembler assembler;
  std::size_t used = 0;
  while (used < streamSize) {
    const std::size_t take = std::min({chunk, assembler.Wanted(), streamSize - used});
    Require(take > 0, "the assembler always wants bytes until a frame is whole");
    std::copy(stream + used, stream + used + take, assembler.Tail());
    used += take;
    const FrameAssembler::State state = assembler.Added(take);
    Require(assembler.FrameSize() <= kMaxFrameBytes, "at most one frame is held");
    if (state == FrameAssembler::State::Malformed) return 0;  // the connection would be closed
    if (state == FrameAssembler::State::NeedMore) continue;
    const unsigned char* frame = assembler.Frame();
    Require(assembler.FrameSize() == 6u + ((frame[4] << 8) | frame[5]), "a whole frame is its MBAP length");
    const RequestAnswer answer = AnswerRequest(frame, assembler.FrameSize(), lookup, 1'700'000'100'000);
    if (answer.close) return 0;  // not a request: the connection would be closed
    const int e = answer.exception;
    Require(e == 0 || e == 0x01 || e == 0x02 || e == 0x03 || e == 0x0A, "a documented exception");
    Require(e != 0 || (answer.count >= 1 && answer.count <= 125), "a reply holds 1-125 registers");
    Require(ReplyToFrame(pair.context, frame, assembler.FrameSize(), answer), "the reply is sent");
    CheckReply(frame, answer, pair.ends[1]);
    assembler.Clear();
  }
  return 0;
}
