// veltrane-cli on a snapshot: saved from veltrane-target over its pty, then
// opened as the device snapshot:FILE with no target at all.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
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
  // With no --device: a command that needs only files.
  CliResult Offline(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), {"--settings", dir_.filePath("Veltrane.ini").toStdString()});
    return test::RunCli(arguments);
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
  // The watch list reads its own ranges: answered from the bytes held.
  const CliResult word = Held({"read", "000003", "4", "4", "-o", "-"});
  ASSERT_EQ(word.status, 0) << word.err;
  ASSERT_EQ(word.out.size(), 4u);
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(word.out[static_cast<size_t>(i)]);
  const CliResult watched = Held({"--json", "watch", "3:4:u32", "--count", "1"});
  ASSERT_EQ(watched.status, 0) << watched.err;
  EXPECT_EQ(nlohmann::json::parse(watched.out)["000003:0004:u32"], value) << watched.out;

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
  // What a snapshot lacks is said when it is saved and each time it opens.
  const CliResult lacking = Live({"snapshot", "save", file_, "--objects", "7FFFF0"});
  ASSERT_EQ(lacking.status, 0) << lacking.err;
  const std::string said = "veltrane-cli: " + file_ + ": 4 objects not read\n";
  EXPECT_THAT(lacking.err, ::testing::StartsWith(said));
  const CliResult opened = Held({"cores"});
  EXPECT_EQ(opened.status, 0);
  EXPECT_EQ(opened.err, said);
  EXPECT_EQ(Held({"--quiet", "cores"}).err, "");

  const CliResult missing = On("snapshot:" + dir_.filePath("none.vsnap").toStdString(), {"cores"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_THAT(missing.err, HasSubstr("none.vsnap"));
}

// demo's image is not created, so it stands still while the other
// processes run: the bytes written are its only change between the two.
TEST_F(CliSnapshot, DiffListsAWrittenRangeAndInJsonAMemberPerPageAndObject) {
  const std::string later = dir_.filePath("later.vsnap").toStdString();
  ASSERT_EQ(Live({"snapshot", "save", file_, "--objects", "000030"}).status, 0);
  const CliResult old = Live({"read", "000030", "10", "4", "-o", "-"});
  ASSERT_EQ(old.status, 0) << old.err;
  ASSERT_EQ(old.out.size(), 4u);
  std::string bytes = old.out;
  bytes[1] = static_cast<char>(~bytes[1]);
  bytes[2] = static_cast<char>(~bytes[2]);
  const std::string input = dir_.filePath("bytes.bin").toStdString();
  std::ofstream(input, std::ios::binary) << bytes;
  ASSERT_EQ(Live({"write", "000030", "10", input}).status, 0);
  ASSERT_EQ(Live({"snapshot", "save", later, "--objects", "000030"}).status, 0);

  const CliResult json = Offline({"--json", "snapshot", "diff", file_, later});
  ASSERT_EQ(json.status, 0) << json.err;
  const auto diff = nlohmann::json::parse(json.out);
  const auto& object = diff.at("Objects").at("01 Object 000030");
  EXPECT_EQ(object.at("Selector"), 0x30);
  EXPECT_EQ(object.at("Ranges"), nlohmann::json::parse(R"([{"Offset": 17, "Length": 2}])"));
  EXPECT_TRUE(object.at("Length A").is_number());
  EXPECT_TRUE(object.at("Not read in A").is_null());
  size_t counted = 0;
  for (const auto& [name, page] : diff.at("Pages").items()) counted += page.at("Rows").size();
  for (const auto& [name, held] : diff.at("Objects").items()) counted += held.at("Ranges").size();
  EXPECT_EQ(diff.at("Pages").size(), 4u * 5u) << "every page of the four cores";
  EXPECT_EQ(diff.at("Differences"), counted);
  for (const auto& row : diff.at("Pages").at("01 Descriptor table").at("Rows"))
    EXPECT_TRUE(row.at("Key").is_number());

  const CliResult plain = Offline({"snapshot", "diff", file_, later});
  EXPECT_EQ(plain.status, 0) << plain.err;
  EXPECT_THAT(plain.out, HasSubstr("core 01, Object 000030, 00000011-00000012 bytes changed: 2 bytes\n"));
  EXPECT_THAT(plain.out, ::testing::EndsWith("\n" + std::to_string(counted) + " differences\n"));

  // Against the target itself, which still holds what the later one took.
  const CliResult live = Live({"--json", "snapshot", "diff", later});
  ASSERT_EQ(live.status, 0) << live.err;
  EXPECT_EQ(nlohmann::json::parse(live.out).at("Objects").at("01 Object 000030").at("Ranges").size(), 0u);
  EXPECT_EQ(Live({"snapshot", "diff", file_, later}).status, 2) << "B and --device both name the later side";
}

}  // namespace
}  // namespace veltrane
