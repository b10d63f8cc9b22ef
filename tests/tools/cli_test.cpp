// velmora-cli run as a process against the module simulator over loopback TCP and over
// pseudo-terminals behind COM aliases.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "run_process.h"
#include "support/child_process.h"
#include "support/simulator_process.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

// Runs the built tool with VELMORA_CLI_PATH put in front as the program path and returns
// RunProcess's result: exit code, standard output and standard error. The env entries are given in
// NAME=value form, as the callers show.
test::ProcessResult Cli(std::vector<std::string> args, const std::vector<std::string>& env = {}) {
  args.insert(args.begin(), VELMORA_CLI_PATH);
  return test::RunProcess(args, env);
}

std::string TcpAddress(const test::SimulatorProcess& sim, int endpoint = 0) {
  return "127.0.0.1:" + std::to_string(sim.TcpPort(endpoint));
}

const char* const kHeader = "通讯正常，已一次读取全部通道：\n";

// One simulator serves three slaves of different layouts. Currents print as three integer digits
// and two decimals, and voltages with one decimal, so 380.04 shows as 380.0V and 12 as 012.0V.
TEST(CliReadTest, ListsEveryLayoutOverTcp) {
  test::SimulatorProcess sim({"--tcp", "127.0.0.1:0",
                              "--unit", "1:QX-5C-R1:current=1.5/0/29.99/12/0.05",
                              "--unit", "2:QX-4CV-R1:current=1/2/3/4,voltage=12/220.5/221/380.04",
                              "--unit", "3:QX-3P-R1:current=12.34/0/0,voltage=220.5/221.0/219.8/381.0/382.2/379.9"});
  // Each row pairs a model with the slave number it has in the simulator and the exact expected
  // output. For QX-3P-R1 the three currents fill channels 01–03 while the six voltages run to 06,
  // so channels 04–06 show a voltage only.
  const struct {
    const char* model;
    int slave;
    std::string listing;
  } cases[] = {
      {"QX-5C-R1", 1,
       std::string(kHeader) +
           "通道01  电流=001.50A\n通道02  电流=000.00A\n通道03  电流=029.99A\n通道04  电流=012.00A\n"
           "通道05  电流=000.05A\n"},
      {"QX-4CV-R1", 2,
       std::string(kHeader) +
           "通道01  电流=001.00A  电压=012.0V\n通道02  电流=002.00A  电压=220.5V\n"
           "通道03  电流=003.00A  电压=221.0V\n通道04  电流=004.00A  电压=380.0V\n"},
      {"QX-3P-R1", 3,
       std::string(kHeader) +
           "通道01  电流=012.34A  电压=220.5V\n通道02  电流=000.00A  电压=221.0V\n"
           "通道03  电流=000.00A  电压=219.8V\n通道04  电压=381.0V\n通道05  电压=382.2V\n通道06  电压=379.9V\n"},
  };
  for (const auto& row : cases) {
    // Tags any failure inside the loop with the model, so a broken row can be told from the
    // others.
    SCOPED_TRACE(row.model);
    const test::ProcessResult result =
        Cli({"read", "--tcp", TcpAddress(sim), "--slave", std::to_string(row.slave), "--model", row.model});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, row.listing);
    EXPECT_EQ(result.err, "");
  }
  // The model may also be named by its id, and its name in any case.
  EXPECT_EQ(Cli({"read", "--model-id", "13", "--slave", "3", "--tcp", TcpAddress(sim)}).out, cases[2].listing);
  EXPECT_EQ(Cli({"read", "--tcp", TcpAddress(sim), "--slave", "1", "--model", "qx-5c-r1"}).out, cases[0].listing);
}

TEST(CliReadTest, ReadsThroughAPtyComAlias) {
  // The simulator opens a pseudo-terminal and places the alias COM3 in a temporary folder.
  // VELMORA_DEVICE_DIR in the tool's environment points at that folder, so that --com 3 finds the
  // alias.
  test::TempDir dir;
  test::SimulatorProcess sim({"--pty", "--alias", dir.File("COM3"), "--baud", "19200", "--format", "E,8,1",
                              "--unit", "7:QX-8C-R2:current=3.25", "--unit", "8:QX-8C-R2:fault=silent"});
  const std::vector<std::string> env{"VELMORA_DEVICE_DIR=" + dir.path()};
  std::string listing = kHeader;
  // Slave 7 was given a single current value, yet all eight channels of QX-8C-R2 are expected to
  // read 3.25 A, so the listing is built in a loop.
  for (int k = 1; k <= 8; ++k) {
    listing += "通道0" + std::to_string(k) + "  电流=003.25A\n";
  }
  const test::ProcessResult result = Cli(
      {"read", "--com", "3", "--baud", "19200", "--format", "E,8,1", "--slave", "7", "--model", "QX-8C-R2"}, env);
  EXPECT_EQ(result.exitCode, 0) << result.err;
  EXPECT_EQ(result.out, listing);

  // Slave 8 never answers. The read must exit 1 with only the timeout message on standard error.
  const test::ProcessResult silent = Cli({"read", "--com", "3", "--slave", "8", "--model", "QX-8C-R2"}, env);
  EXPECT_EQ(silent.exitCode, 1);
  EXPECT_EQ(silent.err, "应答超时\n");
  EXPECT_EQ(silent.out, "");

  // The open failure says why: COM7 stands for ttyS6, which the device folder does not have.
  const test::ProcessResult absent = Cli({"read", "--com", "7", "--slave", "7", "--model", "QX-8C-R2"}, env);
  EXPECT_EQ(absent.exitCode, 1);
  // The message names both the COM number and the full path tried inside the device folder.
  EXPECT_EQ(absent.err, "打开COM7失败：串口不存在（" + dir.File("ttyS6") + "）\n");
}

// Each kind of failure prints its own message on standard error, exits 1 and writes nothing to
// standard output. Exception code 2 is shown with its Modbus name, and a unit that never answers
// gives the TCP receive timeout.
TEST(CliReadTest, FailuresPrintTheReadsMessageAndExitOne) {
  test::SimulatorProcess sim({"--tcp", "127.0.0.1:0", "--unit", "1:QX-16C-R1:fault=exception:2", "--unit",
                              "2:QX-16C-R1:fault=silent"});
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"--tcp", TcpAddress(sim), "--slave", "1"}, "从站异常 0x02 非法数据地址\n"},
      {{"--tcp", TcpAddress(sim), "--slave", "2"}, "TCP接收超时\n"},
  };
  for (const auto& row : cases) {
    // All rows share the command and the model; each row adds only the connection and the slave.
    std::vector<std::string> args{"read", "--model", "QX-16C-R1"};
    args.insert(args.end(), row.args.begin(), row.args.end());
    const test::ProcessResult result = Cli(args);
    EXPECT_EQ(result.exitCode, 1) << row.message;
    EXPECT_EQ(result.err, row.message);
    EXPECT_EQ(result.out, "");
  }
}

// --tcp takes a host name as the MQTT settings do, resolved to its IPv4 address (loopback here).
TEST(CliReadTest, TcpTakesAHostName) {
  test::SimulatorProcess sim({"--tcp", "127.0.0.1:0", "--unit", "1:QX-5C-R1:current=1.5/0/29.99/12/0.05"});
  const test::ProcessResult byName =
      Cli({"read", "--tcp", "localhost:" + std::to_string(sim.TcpPort(0)), "--slave", "1", "--model", "QX-5C-R1"});
  EXPECT_EQ(byName.exitCode, 0) << byName.err;
  EXPECT_EQ(byName.out, Cli({"read", "--tcp", TcpAddress(sim), "--slave", "1", "--model", "QX-5C-R1"}).out);
  // Also checks that the fifth channel is really there, so two equal empty outputs cannot pass.
  EXPECT_NE(byName.out.find("通道05  电流=000.05A"), std::string::npos) << byName.out;
}

TEST(CliReadTest, JsonReportsSuccessAndFailure) {
  test::SimulatorProcess sim({"--tcp", "127.0.0.1:0", "--unit",
                              "1:QX-3P-R1:current=12.34/0/0,voltage=220.5/221.0/219.8/381.0/382.2/379.9",
                              "--unit", "2:QX-5C-R1:fault=exception:4"});
  // With --json, both outcomes print one JSON line on standard output. Only the exit code and the
  // ok field tell them apart.
  const test::ProcessResult ok =
      Cli({"read", "--tcp", TcpAddress(sim), "--slave", "1", "--model", "QX-3P-R1", "--json"});
  EXPECT_EQ(ok.exitCode, 0) << ok.err;
  // Numbers print in their shortest form (221, not 221.0), and hasVoltage is 0 or 1. The current
  // array is padded with zeros up to channelCount 6, even though the unit has only three currents.
  EXPECT_EQ(ok.out,
            "{\"ok\":true,\"message\":\"\",\"channelCount\":6,\"hasVoltage\":1,"
            "\"current\":[12.34,0,0,0,0,0],\"voltage\":[220.5,221,219.8,381,382.2,379.9]}\n");

  const test::ProcessResult failed =
      Cli({"read", "--tcp", TcpAddress(sim), "--slave", "2", "--model", "QX-5C-R1", "--json"});
  EXPECT_EQ(failed.exitCode, 1);
  // On failure the message carries the exception text, both counts are zero and both arrays are
  // empty. This still goes to standard output.
  EXPECT_EQ(failed.out,
            "{\"ok\":false,\"message\":\"从站异常 0x04 从站故障\",\"channelCount\":0,\"hasVoltage\":0,"
            "\"current\":[],\"voltage\":[]}\n");
}

// --lang en: the same output in English, JSON keys unchanged; Chinese stays the default.
TEST(CliLanguageTest, EnglishMessagesAndListings) {
  test::SimulatorProcess sim({"--tcp", "127.0.0.1:0", "--unit",
                              "1:QX-4CV-R1:current=1/2/3/4,voltage=12/220.5/221/380", "--unit",
                              "2:QX-5C-R1:fault=exception:4"});
  const std::vector<std::string> good{"read", "--tcp",   TcpAddress(sim), "--slave",
                                      "1",    "--model", "QX-4CV-R1"};
  const std::vector<std::string> failing{"read", "--tcp",   TcpAddress(sim), "--slave",
                                         "2",    "--model", "QX-5C-R1"};
  // Returns args with more appended. Both are taken by value, so good and failing stay as they
  // are; when more is given first, --lang lands before the command name.
  const auto with = [](std::vector<std::string> args, std::vector<std::string> more) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };

  const std::string english =
      "Communication OK, all channels read at once:\n"
      "Channel 01  I=001.00A  U=012.0V\nChannel 02  I=002.00A  U=220.5V\n"
      "Channel 03  I=003.00A  U=221.0V\nChannel 04  I=004.00A  U=380.0V\n";
  // Three spellings must all select English: --lang placed before the command, --lang=en after it,
  // and a full locale name such as en_US.UTF-8.
  for (const std::vector<std::string>& args :
       {with({"--lang", "en"}, good), with(good, {"--lang=en"}), with(good, {"--lang", "en_US.UTF-8"})}) {
    const test::ProcessResult result = Cli(args);
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(result.out, english);
  }
  // zh_CN must give exactly the same bytes as giving no --lang at all.
  EXPECT_EQ(Cli(with(good, {"--lang", "zh_CN"})).out, Cli(good).out);
  EXPECT_EQ(Cli(good).out.rfind(kHeader, 0), 0u);

  const test::ProcessResult failed = Cli(with(failing, {"--lang", "en"}));
  EXPECT_EQ(failed.exitCode, 1);
  EXPECT_EQ(failed.err, "Slave exception 0x04 slave device failure\n");
  EXPECT_EQ(Cli(with(failing, {"--lang", "en", "--json"})).out,
            "{\"ok\":false,\"message\":\"Slave exception 0x04 slave device failure\",\"channelCount\":0,"
            "\"hasVoltage\":0,\"current\":[],\"voltage\":[]}\n");

  // A configuration's load message.
  test::TempDir dir;
  // A file of two hundred 0x01 bytes cannot be read as text. check-config must report LoadFailed
  // with exit 1, and its load message must be in English.
  const std::string binary = dir.WriteFile("binary.ini", std::string(200, '\x01'));
  const test::ProcessResult check = Cli({"check-config", binary, "--json", "--lang", "en"});
  EXPECT_EQ(check.exitCode, 1);
  EXPECT_NE(
      check.out.find("\"status\":\"LoadFailed\",\"message\":\"The configuration file is binary or damaged\""),
      std::string::npos)
      << check.out;

  // An unknown language and a bare --lang with no value are both usage errors. Each must exit 2,
  // hint at the two accepted values, and print nothing on standard output.
  for (const std::vector<std::string>& args : {with(good, {"--lang", "fr"}), with(good, {"--lang"})}) {
    const test::ProcessResult bad = Cli(args);
    EXPECT_EQ(bad.exitCode, 2);
    EXPECT_NE(bad.err.find("zh_CN or en"), std::string::npos) << bad.err;
    EXPECT_EQ(bad.out, "");
  }
  EXPECT_NE(Cli({"--help"}).out.find("--lang zh_CN|en"), std::string::npos);
}

// True when the UTF-8 text holds a CJK ideograph or CJK punctuation (fullwidth forms included).
bool HasChinese(const std::string& text) {
  // Works on raw UTF-8 bytes. Lead bytes 0xE3 to 0xE9 begin the three-byte sequences for U+3000 to
  // U+9FFF, which hold CJK punctuation and the ideographs. For example, 通 is E9 80 9A. ASCII text
  // never matches.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte >= 0xE3 && byte <= 0xE9) return true;
    // The i + 1 bound keeps a trailing 0xEF from reading past the end. 0xEF followed by 0xBC or
    // 0xBD covers U+FF00 to U+FF7F, such as the fullwidth comma EF BC 8C.
    if (byte == 0xEF && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next == 0xBC || next == 0xBD) return true;
    }
  }
  return false;
}

// A station of two modules (one answers with an exception and goes offline, the other raises a
// current alarm) publishing to a closed loopback port, with the given [History] and [Mqtt] keys.
std::string StationConfig(int modbusPort, const std::string& historyKeys, const std::string& mqttKeys) {
  // Both devices share the simulator's single Modbus port and differ only by slave number. Keys
  // passed in are inserted as they are, so each must end with a newline. [Mqtt] comes last so that
  // a caller can cut the text after its heading.
  const std::string port = std::to_string(modbusPort);
  return "[App]\nFormat=2\n"
         "[Device1]\nId=PUMP1\nName=Pump 1\nModel=QX-4CV-R1\nInterface=Ethernet\nEnabled=1\nSlave=1\n"
         "Interval=200\nIp=127.0.0.1\nTcpPort=" +
         port +
         "\nIMax0=0.5\n"
         "[Device2]\nId=FAN2\nName=Fan 2\nModel=QX-5C-R1\nInterface=Ethernet\nEnabled=1\nSlave=2\n"
         "Interval=200\nIp=127.0.0.1\nTcpPort=" +
         port + "\n[History]\n" + historyKeys + "[Mqtt]\nEnabled=1\nHost=127.0.0.1\nPort=1\n" + mqttKeys;
}

// --lang en over the recorder, the publisher, the history reader and the ingest: every message
// they print, including their refusals, in English. The device names are the station's own data
// (plain ASCII here) and print as they are.
TEST(CliLanguageTest, HistoryRecordPublishAndIngestInEnglish) {
  // The table runs in order. The first poll with --record fills the history that the later history
  // rows read, including FAN2's offline event.
  test::SimulatorProcess sim({"--tcp", "127.0.0.1:0", "--unit", "1:QX-4CV-R1:current=1/2/3/4", "--unit",
                              "2:QX-5C-R1:fault=exception:4"});
  test::TempDir dir;
  const int modbus = sim.TcpPort(0);
  const std::string station = dir.WriteFile("Velmora.ini", StationConfig(modbus, "", ""));
  // The expected error names dir/absent.db, so a relative Path resolves next to the configuration
  // file.
  const std::string noDatabase = dir.WriteFile("nodb.ini", StationConfig(modbus, "Path=absent.db\n", ""));
  // Here the database's folder itself is missing. That stops recording but not the poll, which
  // still exits 0.
  const std::string noFolder =
      dir.WriteFile("nofolder.ini", StationConfig(modbus, "Path=" + dir.File("absent/h.db") + "\n", ""));
  const std::string password = dir.WriteFile("password", "secret\n");
  // Mode 0644 lets group and others read the password file, and publishing refuses that. The
  // expected text quotes the mode.
  ASSERT_EQ(::chmod(password.c_str(), 0644), 0);
  const std::string openPassword =
      dir.WriteFile("open.ini", StationConfig(modbus, "", "Username=station\nPasswordFile=password\n"));

  // exitCode must match exactly, while english only has to appear somewhere in standard output and
  // error combined.
  const struct {
    std::vector<std::string> args;
    int exitCode;
    std::string english;            // a line or part of one in standard output or error
    bool runsUntilStopped = false;  // stopped with SIGTERM once the text is out
  } cases[] = {
      {{"poll", station, "--seconds", "2", "--record", "--publish", "--stats"},
       0,
       "log  Cannot connect to the MQTT broker 127.0.0.1:1: Connection refused (broker not running or wrong "
       "port); messages are kept on disk, retrying in 1 s\n"},
      {{"poll", noFolder, "--seconds", "1", "--record"},
       0,
       "velmora-cli poll: Recording stopped: The history database folder does not exist: " +
           dir.File("absent")},
      {{"poll", openPassword, "--seconds", "1", "--publish"},
       0,
       "has permissions 0644, so users other than its owner"},
      {{"history", station, "devices"}, 0, "PUMP1  Pump 1  QX-4CV-R1"},
      {{"history", station, "events"}, 0, ",FAN2,offline,,,,,,Slave exception 0x04 slave device failure\n"},
      {{"history", station, "events", "--format", "json"}, 0, "\"message\":\"2 device(s)\""},
      {{"history", station, "export", "--device", "FAN2", "--format", "json"},
       0,
       "\"message\":\"Slave exception 0x04 slave device failure\""},
      {{"history", station, "export", "--device", "NOPE"},
       2,
       "velmora-cli history: No history for device NOPE\n"},
      {{"history", noDatabase, "devices"},
       2,
       "The history database does not exist: " + dir.File("absent.db")},
      {{"ingest", "--broker", "127.0.0.1:1", "--username", "u", "--password-file", dir.File("absent"), "--db",
        "host=127.0.0.1 port=1"},
       1,
       "Cannot read the password file " + dir.File("absent") + ": File not found\n"},
      {{"ingest", "--broker", "127.0.0.1:1", "--db", "host=127.0.0.1 port=1 connect_timeout=5"},
       0,
       "Cannot connect to PostgreSQL: connection to server at \"127.0.0.1\", port 1 failed",
       true},
  };
  for (const auto& row : cases) {
    std::vector<std::string> args = row.args;
    // --lang en is appended after every row's own arguments, so each command must accept it at the
    // end.
    args.insert(args.end(), {"--lang", "en"});
    SCOPED_TRACE(::testing::PrintToString(args));
    test::ProcessResult result;
    // The ingest row does not finish on its own. It runs as a child writing to files, and the
    // error file is polled until the PostgreSQL failure appears; then the child gets SIGTERM.
    if (row.runsUntilStopped) {
      args.insert(args.begin(), VELMORA_CLI_PATH);
      test::ChildProcess child(args, dir.File("child.out"), dir.File("child.err"));
      EXPECT_TRUE(test::WaitUntil(
          [&] { return test::ReadFileBytes(dir.File("child.err")).find(row.english) != std::string::npos; },
          10000, 50));
      const int status = child.Signal(SIGTERM, 10000);
      // A normal exit yields its status. A failed Signal call or a death by signal gives -1, which
      // cannot match the expected 0.
      result.exitCode = status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      result.out = test::ReadFileBytes(dir.File("child.out"));
      result.err = test::ReadFileBytes(dir.File("child.err"));
    } else {
      result = Cli(args);
    }
    EXPECT_EQ(result.exitCode, row.exitCode) << result.err;
    EXPECT_NE((result.out + result.err).find(row.english), std::string::npos) << result.out << result.err;
    // No Chinese may appear in either stream, which catches any message left untranslated.
    EXPECT_FALSE(HasChinese(result.out + result.err)) << result.out << result.err;
  }
  // Without --lang the same records read in Chinese.
  EXPECT_NE(Cli({"history", station, "events"}).out.find(",FAN2,offline,,,,,,从站异常 0x04 从站故障\n"),
            std::string::npos);
}

// poll --record --publish where publishing cannot run ([Mqtt] off, no broker, a password file
// others may read, an invalid station name): acquisition and recording go on, the reason is
// printed once, and the run ends with success.
TEST(CliPublishTest, PollRecordsWithoutPublishingWhenPublishingCannotRun) {
  // Each row replaces only the [Mqtt] section and reuses the one simulator. A fresh temporary
  // folder holds that row's configuration and password file.
  test::SimulatorProcess sim({"--tcp", "127.0.0.1:0", "--unit", "1:QX-4CV-R1:current=1/2/3/4", "--unit",
                              "2:QX-5C-R1:current=1"});
  const struct {
    std::string mqtt;  // the [Mqtt] section's keys
    std::string notice;
  } cases[] = {
      {"Enabled=0\nHost=127.0.0.1\nPort=1\n",
       "Not publishing: [Mqtt] of the configuration is switched off (Enabled=0); acquiring and recording only"},
      {"Enabled=1\nPort=1\n",
       "Not publishing: [Mqtt] of the configuration names no broker (Host); acquiring and recording only"},
      {"Enabled=1\nHost=127.0.0.1\nPort=1\nUsername=station\nPasswordFile=password\n",
       "Not publishing: The password file "},
      {"Enabled=1\nHost=127.0.0.1\nPort=1\nStation=a/b\n", "Not publishing: Invalid station name \"a/b\""},
      {"Enabled=1\nHost=127.0.0.1\nPort=1\nStation=x#\n", "Not publishing: Invalid station name \"x#\""},
      {"Enabled=1\nHost=127.0.0.1\nPort=1\nStation=p+q\n", "Not publishing: Invalid station name \"p+q\""},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.mqtt);
    test::TempDir dir;
    const std::string password = dir.WriteFile("password", "secret\n");
    ASSERT_EQ(::chmod(password.c_str(), 0644), 0);
    std::string config = StationConfig(sim.TcpPort(0), "", "");
    // Keeps the text up to and including the seven-character "[Mqtt]\n" heading and drops the keys
    // StationConfig wrote after it. The row's keys then form the whole section.
    config = config.substr(0, config.find("[Mqtt]\n") + 7) + row.mqtt;
    const std::string path = dir.WriteFile("Velmora.ini", config);

    const test::ProcessResult poll = Cli({"poll", path, "--seconds", "2", "--record", "--publish", "--lang", "en"});
    EXPECT_EQ(poll.exitCode, 0) << poll.err;
    const std::string all = poll.out + poll.err;
    const std::size_t first = all.find(row.notice);
    EXPECT_NE(first, std::string::npos) << all;
    // Searching again from one past the first notice checks that the reason is printed once, not
    // on every poll cycle.
    EXPECT_EQ(all.find("Not publishing", first + 1), std::string::npos) << all;
    // Both devices still come online, which shows that acquisition went on without the publisher.
    EXPECT_NE(poll.out.find("event  Device online: PUMP1\n"), std::string::npos) << poll.out;
    EXPECT_NE(poll.out.find("event  Device online: FAN2\n"), std::string::npos) << poll.out;
    // The run was recorded.
    const test::ProcessResult history = Cli({"history", path, "export", "--device", "FAN2"});
    EXPECT_EQ(history.exitCode, 0) << history.err;
    // At least three newline-ended lines in FAN2's export show that rows were recorded during the
    // two-second run.
    EXPECT_GE(std::count(history.out.begin(), history.out.end(), '\n'), 3) << history.out;
  }
}

TEST(CliTest, BadArgumentsPrintUsageAndExitTwo) {
  // Each list is wrong in exactly one way: a missing or doubled transport or option value, slave
  // 0, 248 or a non-number, a bad port, a malformed or IPv6 host, an unknown model or id, serial
  // settings with TCP, an unsupported baud or format, or an unknown option.
  const std::vector<std::vector<std::string>> cases = {
      {"read"},
      {"read", "--slave", "1", "--model", "QX-16C-R1"},
      {"read", "--tcp", "127.0.0.1:502", "--com", "3", "--slave", "1", "--model", "QX-16C-R1"},
      {"read", "--tcp", "127.0.0.1:502", "--model", "QX-16C-R1"},
      {"read", "--tcp", "127.0.0.1:502", "--slave", "1"},
      {"read", "--tcp", "127.0.0.1:502", "--slave", "0", "--model", "QX-16C-R1"},
      {"read", "--tcp", "127.0.0.1:502", "--slave", "248", "--model", "QX-16C-R1"},
      {"read", "--tcp", "127.0.0.1:502", "--slave", "x", "--model", "QX-16C-R1"},
      {"read", "--tcp", "127.0.0.1", "--slave", "1", "--model", "QX-16C-R1"},
      {"read", "--tcp", "127.0.0.1:502", "--slave", "1", "--model", "QX-99"},
      {"read", "--tcp", "127.0.0.1:502", "--slave", "1", "--model-id", "16"},
      {"read", "--tcp", "127.0.0.1:502", "--slave", "1", "--model", "QX-16C-R1", "--model-id", "0"},
      {"read", "--tcp", "127.0.0.1:502", "--slave", "1", "--model", "QX-16C-R1", "--baud", "9600"},
      {"read", "--com", "1", "--slave", "1", "--model", "QX-16C-R1", "--baud", "12345"},
      {"read", "--com", "1", "--slave", "1", "--model", "QX-16C-R1", "--format", "N,7,1"},
      {"read", "--com", "1", "--slave", "1", "--model", "QX-16C-R1", "--verbose"},
      {"read", "--com", "1", "--slave", "1", "--model"},
      {"read", "--tcp", "127.0.0.1:70000", "--slave", "1", "--model", "QX-16C-R1"},
      {"read", "--tcp", "127.0.0.1:0", "--slave", "1", "--model", "QX-16C-R1"},
      {"read", "--tcp", "127.0.0.1:-1", "--slave", "1", "--model", "QX-16C-R1"},
      {"read", "--tcp", "192.168.1.300:502", "--slave", "1", "--model", "QX-16C-R1"},
      {"read", "--tcp", ":502", "--slave", "1", "--model", "QX-16C-R1"},
      {"read", "--tcp", "bad_host!:502", "--slave", "1", "--model", "QX-16C-R1"},
      {"read", "--tcp", "[::1]:502", "--slave", "1", "--model", "QX-16C-R1"},
      {"read", "--com", "x", "--slave", "1", "--model", "QX-16C-R1"},
  };
  for (const auto& args : cases) {
    const test::ProcessResult result = Cli(args);
    EXPECT_EQ(result.exitCode, 2) << ::testing::PrintToString(args);
    EXPECT_NE(result.err.find("usage: velmora-cli read "), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
  }

  // Without a command, or with an unknown one, the usage names every registered command.
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"frobnicate"}}) {
    const test::ProcessResult result = Cli(args);
    EXPECT_EQ(result.exitCode, 2);
    // The general usage lists the commands, including read's own form.
    EXPECT_NE(result.err.find("Usage: velmora-cli COMMAND"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("  velmora-cli read (--tcp HOST:PORT"), std::string::npos) << result.err;
  }
  // --help is not an error: it exits 0, prints to standard output and leaves standard error empty.
  const test::ProcessResult help = Cli({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("  velmora-cli read "), std::string::npos);
  EXPECT_EQ(help.err, "");

  // An unknown model names the valid ones.
  const test::ProcessResult model =
      Cli({"read", "--tcp", "127.0.0.1:502", "--slave", "1", "--model", "QX-99", "--lang", "en"});
  EXPECT_EQ(model.exitCode, 2);
  // The list is comma-separated, starting with QX-16C-R1 and ending with QX-3P-R1 just before the
  // newline.
  EXPECT_NE(model.err.find("unknown model 'QX-99'; the models are: QX-16C-R1, QX-16C-R2,"), std::string::npos)
      << model.err;
  EXPECT_NE(model.err.find(", QX-3P-R1\n"), std::string::npos) << model.err;
}

// The commands velmora-cli --help lists.
std::vector<std::string> CommandNames() {
  // Scans the help for lines that begin with two spaces and velmora-cli, and takes the word after
  // that up to a space or newline. A name equal to the one before it is skipped, so a command with
  // several usage lines in a row counts once.
  const std::string listing = Cli({"--help"}).out;
  std::vector<std::string> names;
  const std::string lead = "\n  velmora-cli ";
  std::size_t at = 0;
  while ((at = listing.find(lead, at)) != std::string::npos) {
    at += lead.size();
    const std::string name = listing.substr(at, listing.find_first_of(" \n", at) - at);
    if (names.empty() || names.back() != name) names.push_back(name);
  }
  return names;
}

// Splits on newlines. Text after the last newline is dropped, and two newlines in a row give an
// empty string.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// Every command's --help, in both languages: one usage line (further forms below it without
// "usage:"), every option of the usage described, --lang and --help among them, and the exit
// statuses 0, 1 and 2 (3 too for check-config) each with its meaning.
TEST(CliHelpTest, EveryCommandsHelpIsCompleteInBothLanguages) {
  // The names come from the tool's own help, so any command it lists is checked; the five named
  // here must be among them.
  const std::vector<std::string> names = CommandNames();
  for (const char* expected : {"check-config", "history", "ingest", "poll", "read"}) {
    EXPECT_NE(std::find(names.begin(), names.end(), expected), names.end()) << expected;
  }
  for (const std::string& name : names) {
    for (const bool english : {false, true}) {
      SCOPED_TRACE(name + (english ? " en" : " zh_CN"));
      const test::ProcessResult help = Cli({name, "--help", "--lang", english ? "en" : "zh_CN"});
      EXPECT_EQ(help.exitCode, 0);
      EXPECT_EQ(help.err, "");
      EXPECT_EQ(help.out.rfind("usage: velmora-cli " + name + " ", 0), 0u) << help.out;
      // Chinese help must contain Chinese, and English help none at all.
      EXPECT_EQ(english, !HasChinese(help.out)) << help.out;
      const std::vector<std::string> lines = Lines(help.out);
      int usageLines = 0;
      // Counts every line that contains "usage:" anywhere; further forms must start with spaces
      // instead.
      for (const std::string& line : lines) usageLines += line.find("usage:") != std::string::npos ? 1 : 0;
      EXPECT_EQ(usageLines, 1) << help.out;

      const std::string optionsHeading = english ? "Options:" : "选项：";
      const std::string exitHeading = english ? "Exit status:" : "退出状态：";
      // Both headings must be whole lines. Option lines lie between them, and status lines run
      // from the exit heading to the end of the text.
      const auto options = std::find(lines.begin(), lines.end(), optionsHeading);
      const auto statuses = std::find(lines.begin(), lines.end(), exitHeading);
      ASSERT_NE(options, lines.end()) << help.out;
      ASSERT_NE(statuses, lines.end()) << help.out;
      // Each option line: two spaces (four for a sub-command's), the option, its description.
      std::string described;
      for (auto line = options + 1; line != statuses; ++line) {
        if (line->rfind("      ", 0) == 0) continue;  // the continuation of a description
        // gap is the first double space after the line's indent, and text must follow it. For "
        // -h, --help  show this help", the gap comes right after --help.
        const std::size_t gap = line->find("  ", line->find_first_not_of(' '));
        EXPECT_TRUE(gap != std::string::npos && line->find_first_not_of(' ', gap) != std::string::npos)
            << "no description: " << *line;
        described += *line + "\n";
      }
      for (const char* always : {"-h, --help  ", "--lang zh_CN|en  "}) {
        EXPECT_NE(described.find(always), std::string::npos) << help.out;
      }
      // Every option of the usage lines is described.
      std::string usage;
      for (const std::string& line : lines) {
        if (line == optionsHeading) break;
        // Collects the "usage:" line and following lines indented by seven spaces, the width of
        // "usage: ", stopping at the options heading.
        if (line.rfind("usage:", 0) == 0 || line.rfind("       ", 0) == 0) usage += line + " ";
      }
      for (std::size_t at = 0; (at = usage.find("--", at)) != std::string::npos;) {
        // An option name runs over lowercase letters and dashes, so "--lang zh_CN|en" yields
        // --lang. If the text ends first, end is npos, and the next find then stops the loop.
        const std::size_t end = usage.find_first_not_of("abcdefghijklmnopqrstuvwxyz-", at + 2);
        const std::string option = usage.substr(at, end - at);
        // The option must appear with a space on each side, so --lang is not counted as described
        // by a line that only has --language.
        EXPECT_NE(described.find(" " + option + " "), std::string::npos) << option << " not described:\n"
                                                                           << help.out;
        at = end;
      }
      std::vector<int> codes;
      for (auto line = statuses + 1; line != lines.end(); ++line) {
        // Each status line is parsed from its third character, past a two-space indent, so "  0
        // ..." gives 0. The size check keeps substr and stoi off short lines.
        ASSERT_GE(line->size(), 5u) << *line;
        codes.push_back(std::stoi(line->substr(2)));
      }
      std::vector<int> expected{0, 1, 2};
      // check-config alone has a fourth exit status, 3.
      if (name == "check-config") expected.push_back(3);
      EXPECT_EQ(codes, expected) << help.out;
    }
  }
}

// --help is read by people: without --lang it follows the locale; --lang still decides. Other
// output stays Chinese whatever the locale.
TEST(CliHelpTest, HelpFollowsTheLocaleUnlessLangIsGiven) {
  const std::vector<std::string> english{"LC_ALL=en_US.UTF-8"};
  const std::vector<std::string> chinese{"LC_ALL=zh_CN.UTF-8"};
  // LC_ALL in the child's environment sets its locale. An English locale switches the help to
  // English without --lang.
  EXPECT_EQ(Cli({"poll", "--help"}, english).out.find("Options:\n") != std::string::npos, true);
  EXPECT_NE(Cli({"--help"}, english).out.find("Commands:"), std::string::npos);
  EXPECT_NE(Cli({"poll", "--help"}, chinese).out.find("选项：\n"), std::string::npos);
  // --lang overrides the locale in both directions.
  EXPECT_NE(Cli({"poll", "--help", "--lang", "zh_CN"}, english).out.find("选项：\n"), std::string::npos);
  EXPECT_NE(Cli({"poll", "--help", "--lang", "en"}, chinese).out.find("Options:\n"), std::string::npos);
  // Output other than help stays Chinese under an English locale. Without --json, check-config
  // prints status, message and device count as "key: value" lines.
  EXPECT_EQ(Cli({"check-config", "/nonexistent/Velmora.ini"}, english).out,
            "status: LoadFailed\nmessage: 配置文件不存在：/nonexistent/Velmora.ini\ndevices: 0\n");
}

TEST(CliHelpTest, VersionOfTheToolAndTheWindowsHelpWithoutADisplay) {
  const test::ProcessResult version = Cli({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  // The version, then what this build holds (this build: every part).
  EXPECT_EQ(version.out,
            "velmora-cli 1.0\n本版本的功能：\n  报表：有\n  通知：有\n  PostgreSQL 导入：有\n  Modbus 服务器：有\n");
  EXPECT_EQ(Cli({"--version", "--lang", "en"}).out,
            "velmora-cli 1.0\nFeatures of this build:\n  reports: included\n  notifications: included\n"
            "  PostgreSQL import: included\n  Modbus server: included\n");
#ifdef VELMORA_WINDOW_PATH
  // No display at all: Qt would end the program; --help and --version answer before it starts.
  const std::vector<std::string> noDisplay{"QT_QPA_PLATFORM=xcb", "DISPLAY=", "WAYLAND_DISPLAY=", "LC_ALL=en_US.UTF-8"};
  // With DISPLAY and WAYLAND_DISPLAY empty and the xcb platform forced, the window program must
  // still answer. Its English help points to velmora-cli --help.
  const test::ProcessResult help = test::RunProcess({VELMORA_WINDOW_PATH, "--help"}, noDisplay);
  EXPECT_EQ(help.exitCode, 0) << help.err;
  EXPECT_EQ(help.out.rfind("usage: velmora ", 0), 0u) << help.out;
  EXPECT_NE(help.out.find("velmora-cli --help"), std::string::npos) << help.out;
  EXPECT_FALSE(HasChinese(help.out));
  const test::ProcessResult chinese =
      test::RunProcess({VELMORA_WINDOW_PATH, "-h"}, {"QT_QPA_PLATFORM=xcb", "DISPLAY=", "LC_ALL=C"});
  EXPECT_EQ(chinese.exitCode, 0);
  EXPECT_EQ(chinese.out.rfind("用法：velmora ", 0), 0u) << chinese.out;
  const test::ProcessResult windowVersion = test::RunProcess({VELMORA_WINDOW_PATH, "--version"}, noDisplay);
  EXPECT_EQ(windowVersion.exitCode, 0);
  EXPECT_EQ(windowVersion.out, "velmora 1.0\n");
#endif
}

}  // namespace
}  // namespace velmora
