// The command-line tool reads its argument as the window reads the page's messages: a
// payload nested beyond the limit is refused by the command, not built.
#include <string>

#include <gtest/gtest.h>

#include "system/process.h"

namespace dorvane {
namespace {

const std::string kCli = std::string(DORVANE_BINARY_DIR) + "/tools/dorvane-cli";

system::Captured run_cli(const std::vector<std::string>& args) {
  std::vector<std::string> argv{kCli};
  argv.insert(argv.end(), args.begin(), args.end());
  auto run = system::run_capture(argv, std::chrono::seconds(30));
  EXPECT_TRUE(run) << (run ? "" : run.error().text);
  return run ? *run : system::Captured{};
}

TEST(CommandLineTool, RefusesADeepPayloadAndReadsOneAtTheLimit) {
  // 60,000 levels: close to the largest single argument the system passes (128 KiB).
  const std::string deep = R"({"path":)" + std::string(60000, '[') + std::string(60000, ']') + "}";
  const system::Captured refused = run_cli({"list_dir", deep});
  EXPECT_EQ(refused.exit_status, 1);
  EXPECT_EQ(
      refused.err,
      "invalid args `path` for command `list_dir`: command list_dir expected a value for key path but the payload "
      "nests deeper than 256 levels\n");
  const std::string limit = R"({"path":)" + std::string(255, '[') + std::string(255, ']') + R"(,"showHidden":false})";
  const system::Captured read = run_cli({"list_dir", limit});
  EXPECT_EQ(read.exit_status, 1);
  EXPECT_EQ(read.err, "invalid args `path` for command `list_dir`: invalid type: a sequence, expected a string\n");
  const system::Captured listed = run_cli({"existing_dirs", R"({"paths":["/"]})"});
  EXPECT_EQ(listed.exit_status, 0);
  EXPECT_EQ(listed.out, "[\"/\"]\n");
  const system::Captured broken = run_cli({"list_dir", std::string(100000, '[')});
  EXPECT_EQ(broken.exit_status, 2);
  EXPECT_EQ(broken.err, "dorvane-cli: the arguments are not valid JSON\n");
}

}  // namespace
}  // namespace dorvane
