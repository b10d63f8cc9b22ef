// The page in a real headless Chromium (tests/tools/web/page_test.cjs, driven by
// playwright-core) against velmora-web with log-in over the plant the real ingest filled.

#include <gtest/gtest.h>

#include <filesystem>

#include "support/child_process.h"
#include "web_plant.h"

namespace velmora::test {
namespace {

// Skips, rather than fails, when the shared plant cannot run or Chromium is absent. It then
// creates a users file holding one account and starts velmora-web with that file, so the page has
// to go through log-in.
TEST(WebPageTest, ChromiumShowsStationsChartsLanguagesAndLogIn) {
  std::string skip;
  Plant* plant = Plant::Get(skip);
  if (plant == nullptr) GTEST_SKIP() << skip;
  if (!std::filesystem::exists("/usr/bin/chromium")) GTEST_SKIP() << "chromium is not installed";
  TempDir dir;
  std::string output;
  ASSERT_TRUE(MakeUsersFile(dir.File("users"), "zhang", "correct horse battery", output)) << output;
  WebServer server(plant->ConnInfo(), {"--users", dir.File("users")});
  std::string error;
  ASSERT_TRUE(server.Ready(error)) << error;

  std::filesystem::create_directories(VELMORA_WEB_SCREENSHOTS);
  // The script receives the page address, the same credentials and the screenshot folder.
  // NODE_PATH lets it resolve playwright-core from the build's module folder.
  ChildProcess node({VELMORA_NODE_PATH, VELMORA_WEB_PAGE_TEST, "http://127.0.0.1:" + std::to_string(server.port()) + "/",
                     "zhang", "correct horse battery", VELMORA_WEB_SCREENSHOTS},
                    dir.File("node.out"), dir.File("node.err"), {"NODE_PATH=" VELMORA_WEB_NODE_MODULES});
  const int status = node.Wait(180000);
  // A non-zero exit prints the script's output, the script's errors and the server log together.
  EXPECT_EQ(status, 0) << ReadFileBytes(dir.File("node.out")) << ReadFileBytes(dir.File("node.err")) << server.Log();
  // The marker is required as well, so a script that exits 0 before finishing its checks still
  // fails.
  EXPECT_NE(ReadFileBytes(dir.File("node.out")).find("page test passed"), std::string::npos);
}

}  // namespace
}  // namespace velmora::test
