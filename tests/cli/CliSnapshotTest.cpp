// veltrane-cli on a snapshot: saved from veltrane-target over its pty, then
// opened as the device snapshot:FILE with no target at all.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/CliProcess.h"
#include "e2e/TargetProcess.h"

namespace veltrane {
namespace {

using test::CliResult;
using ::testing::HasSubstr;

class CliSnapshot : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(target_.path().empty()) << "veltrane-target did not start";
    ASSERT_TRUE(dir_.isValid());
    file_ = dir_.filePath("board.vsnap").toStdString();
  }

  CliResult On(const std::string& device, std::vector<std::string> arguments) const {
    std::vector<std::string> line = {"--settings", dir_.filePath("Veltrane.ini").toStdString(), "--device",
                                     device};
    line.insert(line.end(), arguments.begin(), arguments.end());
    return test::RunCli(line);
  }
  CliResult Live(std::vector<std::string> arguments) const {
    return On(target_.path(), std::move(arguments));
  }
  CliResult Held(std::vector<std::string> arguments) const {
    return On("snapshot:" + file_, std::move(arguments));
  }

  test::TargetProcess target_;
  QTemporaryDir dir_;
  std::string file_;
};

TEST_F(CliSnapshot, ReadOnlyCommandsGiveFromTheSnapshotWhatTheyGaveLive) {
  const CliResult saved = Live({"snapshot", "save", file_, "--objects", "000003"});
  ASSERT_EQ(saved.status, 0) << saved.err;
  EXPECT_EQ(saved.out, file_ + "\n");
  EXPECT_FALSE(std::filesystem::exists(file_ + ".part"));
  // Pages that stand still while the target's processes run.
  const std::vector<std::vector<std::string>> commands = {
      {"cores"},      {"descriptors"}, {"--core", "03", "descriptors"},
      {"interrupts"}, {"processes"},   {"--core", "02", "processes"},
      {"files"},
  };
  for (const auto& command : commands) {
    const CliResult live = Live(command);
    ASSERT_EQ(live.status, 0) << ::testing::PrintToString(command) << live.err;
    const CliResult held = Held(command);
    EXPECT_EQ(held.status, 0) << ::testing::PrintToString(command) << held.err;
    EXPECT_EQ(held.out, live.out) << ::testing::PrintToString(command);
  }
  const CliResult status = Held({"--core", "02", "status"});
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_THAT(status.out, ::testing::StartsWith("Core 02 of 4"));
}

// A snapshot holds the requests of the form it was taken in: opened with
// other transfer options it still answers them.
TEST_F(CliSnapshot, ASnapshotTakenInBinaryFormOpensWithTheOptionsItWasTakenWith) {
  // demo's process image: not created, so its bytes stand still.
  const CliResult saved = Live({"--binary", "--block-size", "256", "snapshot", "save", file_});
  ASSERT_EQ(saved.status, 0) << saved.err;
  const CliResult live = Live({"--binary", "--block-size", "256", "read", "000030", "0", "0x100", "-o", "-"});
  ASSERT_EQ(live.status, 0) << live.err;
  ASSERT_EQ(live.out.size(), 256u);
  const CliResult held = Held({"--text", "--block-size", "4096", "read", "000030", "0", "0x100", "-o", "-"});
  EXPECT_EQ(held.status, 0) << held.err;
  EXPECT_EQ(held.out, live.out);
  EXPECT_EQ(Held({"--text", "descriptors"}).out, Live({"descriptors"}).out);
}

TEST_F(CliSnapshot, ChangingCommandsAreRefusedAndReadsOutsideTheCaptureFail) {
  ASSERT_EQ(Live({"snapshot", "save", file_}).status, 0);
  // demo is not created: running it would create it first.
  const CliResult run = Held({"run", "000030"});
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err, "veltrane-cli: A snapshot is read-only: CP was not sent\n");

  const CliResult outside = Held({"read", "000003", "5", "3"});
  EXPECT_EQ(outside.status, 1) << "a range never read is not read, never zeros: " << outside.out;
  EXPECT_EQ(outside.out, "");
  const CliResult missing = On("snapshot:" + dir_.filePath("none.vsnap").toStdString(), {"cores"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_THAT(missing.err, HasSubstr("none.vsnap"));
}

}  // namespace
}  // namespace veltrane
