/*
 * Runs the built velmora-cli binary with check-config in a child process and checks its exit code,
 * stdout and stderr. RunCli forks, sends the child's output streams into two files in a temp
 * folder, execs the binary, waits for it, then reads and deletes the files. The tests expect usage
 * errors to exit with 2 and load results to map to exit 0, 1 or 3 with LoadOk, LoadFailed or
 * LoadPartial. They also check that a check leaves the config file byte for byte unchanged and
 * creates nothing beside it, and that JSON output is one line with escaped texts.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "config/config_store.h"
#include "config_test_util.h"
#include "support/temp_dir.h"

namespace velmora {
namespace {

using test::ConfigFixture;
using test::ReadFileBytes;
using test::TempDir;

// exitCode stays -1 when fork or waitpid fails or the child does not exit normally, for example
// when a signal ends it.
struct CliResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

// Runs velmora-cli with the arguments; its output streams go to files in the folder.
CliResult RunCli(const TempDir& dir, const std::vector<std::string>& args) {
  const std::string outPath = dir.File("cli.out");
  const std::string errPath = dir.File("cli.err");
  const pid_t child = fork();
  if (child == 0) {
    // 126 marks a failed redirect and 127 a failed execv. Neither matches the 0, 1, 2 or 3 the
    // tests expect from the CLI.
    if (freopen(outPath.c_str(), "w", stdout) == nullptr || freopen(errPath.c_str(), "w", stderr) == nullptr) {
      _exit(126);
    }
    std::vector<char*> argv;
    // args outlives this call, so the c_str pointers stay valid until execv replaces the process
    // image.
    argv.push_back(const_cast<char*>(VELMORA_CLI_PATH));
    for (const std::string& arg : args) {
      argv.push_back(const_cast<char*>(arg.c_str()));
    }
    argv.push_back(nullptr);
    execv(VELMORA_CLI_PATH, argv.data());
    _exit(127);
  }
  CliResult result;
  int status = 0;
  // Only a normal exit sets exitCode; on any other path out and err are still read from whatever
  // the files hold.
  if (child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  }
  result.out = ReadFileBytes(outPath);
  result.err = ReadFileBytes(errPath);
  // Removing the output files is what lets the later folder checks expect nothing but Velmora.ini,
  // or an empty folder.
  unlink(outPath.c_str());
  unlink(errPath.c_str());
  return result;
}

// The cases are a missing path, a flag without a path, two paths and an unknown flag. Each must
// give exit 2, the usage text on stderr and nothing on stdout.
TEST(CheckConfigCliTest, BadArgumentsPrintTheUsage) {
  TempDir dir;
  const std::vector<std::vector<std::string>> cases = {
      {"check-config"},
      {"check-config", "--json"},
      {"check-config", "a.ini", "b.ini"},
      {"check-config", "a.ini", "--verbose"},
  };
  for (const auto& args : cases) {
    const CliResult result = RunCli(dir, args);
    EXPECT_EQ(result.exitCode, 2) << args.size();
    EXPECT_NE(result.err.find("check-config CONFIG.ini [--json]"), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
  }
}

TEST(CheckConfigCliTest, ExitCodeAndTextFollowTheLoadStatus) {
  struct Case {
    const char* fixture;
    int exitCode;
    std::string expected;
  };
  const Case cases[] = {
      {"app_only.ini", 0, "status: LoadOk\nmessage: \ndevices: 0\n"},
      {"utf16be_bom.ini", 1, "status: LoadFailed\nmessage: 配置文件编码不受支持（UTF-16 BE）\ndevices: 0\n"},
      {"one_unknown_of_three.ini", 3,
       "status: LoadPartial\nmessage: 已忽略 1 个无效或未知型号的设备节\ndevices: 2\n"
       "T1  一号  QX-16C-R1  RS485 COM1 9600 N,8,1  slave 1  interval 200 ms  enabled\n"
       "T3  三号  QX-3P-R1  RS485 COM1 9600 N,8,1  slave 1  interval 200 ms  enabled\n"},
      {"odd_values.ini", 0,
       "status: LoadOk\nmessage: \ndevices: 2\n"
       "A1  采集模块  QX-16C-R1  Ethernet 192.168.1.98:502  slave 12  interval 200 ms  enabled\n"
       "A2  采集模块  QX-4CV-R1  RS485 COM1 9600 N,8,1  slave 1  interval 200 ms  disabled\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // The fixture is copied into a fresh folder so the checks below can show the run rewrote
    // nothing and added no file.
    const std::string original = ReadFileBytes(ConfigFixture(c.fixture));
    const std::string path = dir.WriteFile("Velmora.ini", original);
    const CliResult result = RunCli(dir, {"check-config", path});
    EXPECT_EQ(result.exitCode, c.exitCode) << c.fixture;
    EXPECT_EQ(result.out, c.expected) << c.fixture;
    EXPECT_EQ(result.err, "") << c.fixture;
    EXPECT_EQ(ReadFileBytes(path), original) << c.fixture;
    EXPECT_EQ(test::FolderEntries(dir.path()), std::vector<std::string>{"Velmora.ini"}) << c.fixture;
  }
  // A file that is not there is an error for a check (the window itself starts empty on it,
  // which LoadConfiguration keeps giving), and nothing is created.
  TempDir dir;
  // One absent file in an existing folder and one whose parent folders do not exist; neither may
  // be created.
  for (const std::string& absent : {dir.File("none.ini"), dir.File("no/such/folder/Velmora.ini")}) {
    const CliResult missing = RunCli(dir, {"check-config", absent});
    EXPECT_EQ(missing.exitCode, 1);
    EXPECT_EQ(missing.out, "status: LoadFailed\nmessage: 配置文件不存在：" + absent + "\ndevices: 0\n");
    // The flags come after the path here, and --lang en switches the message to English.
    const CliResult json = RunCli(dir, {"check-config", absent, "--json", "--lang", "en"});
    EXPECT_EQ(json.exitCode, 1);
    EXPECT_EQ(json.out, "{\"status\":\"LoadFailed\",\"message\":\"The configuration file does not exist: " + absent +
                            "\",\"devices\":[]}\n");
    std::string message;
    std::vector<DeviceConfig> devices;
    // status starts as LoadFailed so that the check below proves LoadConfiguration set it.
    LoadStatus status = LoadFailed;
    EXPECT_TRUE(LoadConfiguration(absent, message, devices, status));
    EXPECT_EQ(status, LoadOk);
  }
  EXPECT_TRUE(test::FolderEntries(dir.path()).empty());
}

// The Name value holds a quote, a backslash and a tab. The expected JSON escapes the first two and
// has no tab. Ids Q and q count as duplicates, so the result is LoadPartial and the second device
// is renumbered DEV001.
TEST(CheckConfigCliTest, JsonCarriesEveryFieldWithEscapedTexts) {
  TempDir dir;
  const std::string path = dir.WriteFile(
      "Velmora.ini",
      "[App]\n[Device2]\nId=Q\nName=a\"b\\c\tz\nModel=QX-3P-R1\nInterface=Ethernet\nEnabled=0\nSlave=9\n"
      "Interval=1000\nComPort=4\nBaud=19200\nParity=1\nStopBits=2\nIp=10.1.2.3\nTcpPort=1502\n"
      "IMin0=1.5\nIMax0=2\nUMax5=400.25\nChName1=进线\"B\"\n[Device3]\nId=q\nModel=QX-16C-R1\n");
  const CliResult result = RunCli(dir, {"check-config", "--json", path});
  EXPECT_EQ(result.exitCode, 3);
  // A limit that the file does not set is written as set false with value 0.
  const std::string unset = "{\"set\":false,\"value\":0}";
  auto channel = [&](const std::string& name, const std::string& iMin, const std::string& iMax,
                     const std::string& uMax) {
    return "{\"ChName\":\"" + name + "\",\"IMin\":" + iMin + ",\"IMax\":" + iMax + ",\"UMin\":" + unset +
           ",\"UMax\":" + uMax + "}";
  };
  std::string first = "{\"Id\":\"Q\",\"Name\":\"a\\\"b\\\\cz\",\"Model\":13,\"Interface\":1,\"Enabled\":0,"
                      "\"Slave\":9,\"Interval\":1000,\"ComPort\":4,\"Baud\":19200,\"Parity\":1,\"StopBits\":0,"
                      "\"Ip\":\"10.1.2.3\",\"TcpPort\":1502,\"channels\":[";
  // The first six channels get their default names, except channel 1, which takes ChName1 with its
  // quotes escaped. Channels 6 to 15 get empty names.
  const char* threePhase[] = {"通道A", "进线\\\"B\\\"", "通道C", "通道AB", "通道BC", "通道CA"};
  for (int i = 0; i < 16; ++i) {
    if (i > 0) {
      first += ",";
    }
    // Only IMin0, IMax0 and UMax5 are set; IMax0=2 is written as 2 with no decimal part.
    first += channel(i < 6 ? threePhase[i] : "", i == 0 ? "{\"set\":true,\"value\":1.5}" : unset,
                     i == 0 ? "{\"set\":true,\"value\":2}" : unset,
                     i == 5 ? "{\"set\":true,\"value\":400.25}" : unset);
  }
  first += "]}";
  const std::string expectedStart = "{\"status\":\"LoadPartial\",\"message\":\"存在重复设备 ID，已自动重新编号\","
                                    "\"devices\":[" + first + ",{\"Id\":\"DEV001\",";
  // The second device is checked only up to its Id, so the rest of its text is left open and only
  // the closing bytes are compared.
  EXPECT_EQ(result.out.substr(0, expectedStart.size()), expectedStart);
  EXPECT_EQ(result.out.substr(result.out.size() - 3), "]}\n");
  // The only newline is the last byte, so the whole JSON document is one line.
  EXPECT_EQ(result.out.find('\n'), result.out.size() - 1);
}

}  // namespace
}  // namespace velmora
