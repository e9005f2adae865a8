// The line-fault layer between the simulated monitor and the bridge: fault
// rules as veltrane-target takes them, each kind's shape on the reply it is
// aimed at, and seeded random faults that play the same way twice.

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "LineFaults.h"
#include "SimBridge.h"
#include "SimFixture.h"

namespace veltrane::test {
namespace {

TEST(LineFaultRules, ParseKindCommandAndCount) {
  struct Case {
    const char* text;
    std::optional<LineFaultRule> rule;
  };
  const std::vector<Case> cases = {
      {"stray@RO#3", LineFaultRule{LineFaultKind::kStray, "RO", 3}},
      {"cut@gl", LineFaultRule{LineFaultKind::kCut, "GL", 1}},
      {"late#2", LineFaultRule{LineFaultKind::kLate, "", 2}},
      {"unplug", LineFaultRule{LineFaultKind::kUnplug, "", 1}},
      {"garble@RR#12", LineFaultRule{LineFaultKind::kGarble, "RR", 12}},
      {"slow@DF", LineFaultRule{LineFaultKind::kSlow, "DF", 1}},
      {"Cut@RO", std::nullopt},
      {"cut@ROX", std::nullopt},
      {"cut@R1", std::nullopt},
      {"cut@RO#0", std::nullopt},
      {"cut@RO#", std::nullopt},
      {"cut@RO#2x", std::nullopt},
      {"fizz", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseLineFaultRule(c.text), c.rule);
  }
  EXPECT_EQ(ParseLineFaultKinds("cut,unplug"),
            (std::vector<LineFaultKind>{LineFaultKind::kCut, LineFaultKind::kUnplug}));
  EXPECT_EQ(ParseLineFaultKinds("cut,cut"), std::nullopt);
  EXPECT_EQ(ParseLineFaultKinds("cut,"), std::nullopt);
}

class LineFaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(bridge_.Open(kSimSerial));
    bridge_.SetTimeouts(kReadTimeoutMs, kWriteTimeoutMs);
  }
  std::string Read(size_t count) {
    std::string bytes(count, '\0');
    bytes.resize(bridge_.Read(reinterpret_cast<uint8_t*>(bytes.data()), count));
    return bytes;
  }
  std::string Ask(const std::string& request, size_t count) {
    bridge_.Write(request);
    return Read(count);
  }
  int64_t Now() { return bridge_.Clock().NowUs(); }

  SimBridge bridge_;
};

const std::string kRead = "RO 000025 00000000 40\r";
const std::string kLength = "GL 000025\r";

TEST_F(LineFaultTest, EachKindShapesTheNthReplyToItsCommandOnly) {
  const std::string clean = Ask(kRead, 1000);
  const std::string length = Ask(kLength, 26);
  ASSERT_EQ(clean.substr(0, kRead.size() + 5), kRead + "\nRO\r\n");
  ASSERT_EQ(length.size(), 26u);
  const size_t n = clean.size();
  const size_t echo = kRead.size();

  struct Case {
    LineFaultKind kind;
    std::string firstRead;  // what a read of the reply's length gets
    int64_t waitedMs;       // how long that read took; -1: less than a read timeout
    std::string later;      // what arrives afterwards, within a second
    bool unplugged;
  };
  const std::vector<Case> cases = {
      {LineFaultKind::kStray, "\r\n> " + clean.substr(0, n - 4), 0, clean.substr(n - 4), false},
      {LineFaultKind::kCut, clean.substr(0, n / 2), kReadTimeoutMs, "", false},
      {LineFaultKind::kLate, "", kReadTimeoutMs, clean, false},
      {LineFaultKind::kSlow, clean.substr(0, echo), kReadTimeoutMs, clean.substr(echo), false},
      // The hangup ends the read that waits for the rest.
      {LineFaultKind::kUnplug, clean.substr(0, n / 2), -1, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(LineFaultKindName(c.kind));
    bridge_.Target().SetLineFaults({.rules = {{c.kind, "RO", 2}}});
    // The first RO passes, and replies to other commands are not counted.
    EXPECT_EQ(Ask(kRead, n), clean);
    EXPECT_EQ(Ask(kLength, 26), length);
    bridge_.Write(kRead);
    const int64_t start = Now();
    EXPECT_EQ(Read(n), c.firstRead);
    if (c.waitedMs < 0) {
      EXPECT_LT(Now() - start, kReadTimeoutMs * 1000);
    } else {
      EXPECT_EQ(Now() - start, c.waitedMs * 1000);
    }
    EXPECT_EQ(bridge_.ModemStatus(), !c.unplugged);
    if (c.unplugged) {
      EXPECT_EQ(bridge_.DeviceCount(), 0);
      bridge_.Replug();
      ASSERT_TRUE(bridge_.Open(kSimSerial));
    } else {
      bridge_.SetTimeouts(1000, kWriteTimeoutMs);
      EXPECT_EQ(Read(c.later.size() + 1), c.later);
      bridge_.SetTimeouts(kReadTimeoutMs, kWriteTimeoutMs);
    }
    // One reply only: the next is whole.
    EXPECT_EQ(Ask(kRead, n), clean);
    EXPECT_EQ(bridge_.Target().PendingFaults(), 0u);
  }
}

TEST_F(LineFaultTest, GarbleTurnsOneDumpDigitIntoANonHexCharacterAndSparesOtherReplies) {
  const std::string clean = Ask(kRead, 1000);
  bridge_.Target().SetLineFaults({.rules = {{LineFaultKind::kGarble, "", 1}, {LineFaultKind::kGarble, "", 2}}});
  const uint64_t applied = bridge_.Target().FaultsApplied();
  // A reply without a text-form dump passes; the fault is spent on it.
  EXPECT_EQ(Ask(kLength, 26).substr(11, 12), "         256");
  EXPECT_EQ(bridge_.Target().FaultsApplied(), applied);

  const std::string garbled = Ask(kRead, clean.size());
  ASSERT_EQ(garbled.size(), clean.size());
  std::vector<size_t> changed;
  for (size_t i = 0; i < clean.size(); ++i) {
    if (garbled[i] != clean[i]) changed.push_back(i);
  }
  ASSERT_EQ(changed.size(), 1u);
  EXPECT_GT(changed[0], kRead.size() + 5);  // inside the dump, not the echo or the anchor
  EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(clean[changed[0]])));
  EXPECT_FALSE(std::isxdigit(static_cast<unsigned char>(garbled[changed[0]])));
  EXPECT_EQ(bridge_.Target().FaultsApplied(), applied + 1);
}

// Forty RO exchanges under random faults: which replies came out changed.
std::vector<bool> RandomRun(uint64_t seed, double rate) {
  SimBridge bridge;
  EXPECT_TRUE(bridge.Open(kSimSerial));
  bridge.SetTimeouts(kReadTimeoutMs, kWriteTimeoutMs);
  const auto ask = [&bridge] {
    bridge.Write(kRead);
    std::string bytes(1000, '\0');
    bytes.resize(bridge.Read(reinterpret_cast<uint8_t*>(bytes.data()), bytes.size()));
    // Whatever comes late belongs to this exchange too.
    bridge.Manual()->AdvanceMs(1000);
    uint32_t waiting = 0;
    bridge.QueueStatus(waiting);
    std::string rest(waiting, '\0');
    rest.resize(bridge.Read(reinterpret_cast<uint8_t*>(rest.data()), rest.size()));
    return bytes + "|" + rest;
  };
  const std::string clean = ask();
  bridge.Target().SetLineFaults({.rules = {}, .rate = rate, .seed = seed});
  std::vector<bool> faulted;
  for (int i = 0; i < 40; ++i) faulted.push_back(ask() != clean);
  return faulted;
}

TEST(RandomLineFaults, SameSeedPlaysTheSameFaults) {
  const std::vector<bool> first = RandomRun(7, 0.5);
  EXPECT_EQ(RandomRun(7, 0.5), first);
  EXPECT_NE(RandomRun(8, 0.5), first);
  const auto count = std::count(first.begin(), first.end(), true);
  EXPECT_GT(count, 5);
  EXPECT_LT(count, 35);
  EXPECT_EQ(RandomRun(7, 0.0), std::vector<bool>(40, false));
  EXPECT_EQ(RandomRun(7, 1.0), std::vector<bool>(40, true));
}

}  // namespace
}  // namespace veltrane::test
