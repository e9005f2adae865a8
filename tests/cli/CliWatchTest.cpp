// veltrane-cli watch against veltrane-target on a pty.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <nlohmann/json.hpp>
#include <sstream>

#include "cli/CliProcess.h"
#include "e2e/TargetProcess.h"

namespace veltrane {
namespace {

using test::CliResult;
using ::testing::HasSubstr;

// getline drops the line feeds, so a last line cut short looks the same here as a whole one. A
// test that cares looks at the end of the text itself.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The added comma closes the last field, so an empty one is kept: "0.100," gives "0.100" and "".
// Without it getline would give just "0.100", and a missing last value would look like a shorter
// line.
std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  std::istringstream in(line + ",");
  for (std::string field; std::getline(in, field, ',');) fields.push_back(field);
  return fields;
}

class CliWatch : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(target_.path().empty()) << "veltrane-target did not start"; }

  // The options go before the command word, and the settings file lies in the test's own temporary
  // directory, so the runs of one test share it and no other settings come in.
  std::vector<std::string> Line(std::vector<std::string> arguments) const {
    std::vector<std::string> line = {"--settings", dir_.filePath("Veltrane.ini").toStdString(), "--device",
                                     target_.path()};
    line.insert(line.end(), arguments.begin(), arguments.end());
    return line;
  }
  CliResult Cli(std::vector<std::string> arguments) const { return test::RunCli(Line(std::move(arguments))); }

  test::TargetProcess target_;
  QTemporaryDir dir_;
};

// The system register block, selector 3: its first word holds a nonzero
// version, and it is long enough for every entry below.
TEST_F(CliWatch, CsvHasAHeadingAndOneLinePerTickWithSecondsSinceTheFirst) {
  const CliResult r =
      Cli({"watch", "3:0:hex32=version", "02/3:0:u8", "3:8:u16", "--count", "3", "--interval", "100"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 4u) << r.out;
  // "=version" replaces an entry's whole name. The others are named in full, whatever was typed:
  // 3:8:u16 becomes 000003:0008:u16, and a core stays in front as 02/.
  EXPECT_EQ(lines[0], "Time,version,02/000003:0000:u8,000003:0008:u16");
  double last = -1;
  for (size_t i = 1; i < lines.size(); ++i) {
    const auto fields = Fields(lines[i]);
    ASSERT_EQ(fields.size(), 4u) << lines[i];
    const double t = std::stod(fields[0]);
    EXPECT_GT(t, last) << lines[i];
    // The count takes in the point itself: "0.100" has 5 characters with the point at 1, which
    // leaves 4.
    EXPECT_EQ(fields[0].size() - fields[0].find('.'), 4u) << "three decimals: " << lines[i];
    EXPECT_EQ(fields[1].size(), 8u) << "hex to the full width: " << lines[i];
    EXPECT_FALSE(fields[2].empty() || fields[3].empty()) << "every entry read: " << lines[i];
    last = t;
  }
  EXPECT_LT(std::stod(Fields(lines[1])[0]), 0.05) << "the first sample is the start of time";
  // Three samples stand at about 0, 0.1 and 0.2 seconds; 0.19 leaves 10 ms for rounding and
  // jitter.
  EXPECT_GE(last, 0.19) << "ticks 100 ms apart";
}

TEST_F(CliWatch, JsonLinesParseBackWithNumbersAsNumbersAndHexAsText) {
  const CliResult r =
      Cli({"watch", "3:0:u32=word", "3:0:hex32", "--count", "2", "--interval", "100", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto lines = Lines(r.out);
  ASSERT_EQ(lines.size(), 2u) << r.out;
  for (const std::string& line : lines) {
    const auto tick = nlohmann::json::parse(line);
    ASSERT_TRUE(tick["t"].is_number()) << line;
    ASSERT_TRUE(tick["word"].is_number_unsigned()) << line;
    ASSERT_TRUE(tick["000003:0000:hex32"].is_string()) << line;
    // One value is text in base 16 and the other a JSON number, so they can be compared only once
    // the text is parsed.
    EXPECT_EQ(std::stoull(tick["000003:0000:hex32"].get<std::string>(), nullptr, 16),
              tick["word"].get<uint64_t>())
        << "both entries read the same word: " << line;
  }
}

TEST_F(CliWatch, UsageErrorsExitTwoBeforeAnyTick) {
  struct Case {
    std::vector<std::string> entries;
    const char* says;
  };
  // The third offset is a well-formed number and fails only against the object's length; the last
  // case has two valid entries that clash by name.
  const Case cases[] = {
      {{"3:0"}, "not SEL:OFF:TYPE"},
      {{"3:0:u24"}, "unknown type"},
      {{"3:FFFFFF00:u32"}, "past the object's length"},
      {{"09/3:0:u8"}, "not in the core list"},
      {{"3:0:u8=a", "3:4:u8=a"}, "same name"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> line = {"watch"};
    line.insert(line.end(), c.entries.begin(), c.entries.end());
    const CliResult r = Cli(line);
    EXPECT_EQ(r.status, 2) << c.entries[0] << ": " << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.says)) << c.entries[0];
    EXPECT_EQ(r.out, "") << c.entries[0] << ": no tick";
  }
}

TEST_F(CliWatch, CtrlCEndsWithTheLinesSoFarAndExit130) {
  // No --count is given, so the watch is ended from outside. That takes a CliProcess held by the
  // test, as RunCli returns only after the child has ended.
  test::CliProcess child(Line({"watch", "3:0:u32", "--interval", "100"}));
  // Three line feeds are the heading and two ticks, so the interrupt comes while the watch is
  // under way.
  ASSERT_TRUE(child.WaitForStdoutLines(3, 20000)) << "no ticks";
  child.Interrupt();
  const CliResult r = child.Finish();
  EXPECT_EQ(r.status, 130) << r.err;
  const auto lines = Lines(r.out);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines[0], "Time,000003:0000:u32");
  EXPECT_EQ(r.out.back(), '\n') << "the last line is whole";
  // Index 0 is the heading; each line after it must have a time and one value.
  for (size_t i = 1; i < lines.size(); ++i) EXPECT_EQ(Fields(lines[i]).size(), 2u) << lines[i];
}

}  // namespace
}  // namespace veltrane
