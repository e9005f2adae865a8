// "Debug process" before the debugger opens, and a session whose image names
// no PSO: the exact requests.

#include <gtest/gtest.h>

#include "debug/Debugger.h"
#include "support/ScriptedLink.h"

namespace veltrane::test {
namespace {

// Checks the exact text sent while a debug session is being opened, using a scripted link that
// answers only what the test expects. PrepareDebugProcess runs first: depending on the PSO and the
// suspended flag it creates the process, sends nothing, or declines, and its result is the key a
// session would use. Debugger.Activate is then tried on an image without a usable PSO.
class DebugOpeningTest : public ScriptedLinkTest {};

TEST_F(DebugOpeningTest, CreatesWithTheWholeSelectorAndKeysTheSessionByCore) {
  struct Case {
    const char* name;
    Route route;
    uint32_t pso;
    bool suspended;
    uint32_t parameter;
    std::string request;  // "" when nothing is sent
    std::optional<uint32_t> key;
  };
  // The key carries the core in its top byte: core "02" and image 0x012345 give 0x02012345, while
  // the attached core adds nothing.
  const std::vector<Case> cases = {
      {"not created, no parameter", Route::Attached(), 0, false, 0, "CP 012345\r", 0x012345},
      {"not created, with parameter", Route::ToCore("02"), 0, false, 0xBEEF, "CP 012345 0000BEEF\r",
       0x02012345},
      {"suspended", Route::ToCore("02"), 0x77, true, 5, "", 0x02012345},
      {"running", Route::Attached(), 0x77, false, 0, "", std::nullopt},
  };
  for (const Case& c : cases) {
    bridge.ClearRecord();
    if (!c.request.empty()) bridge.OnWrite(c.route.Wrap(c.request), SimpleReply(c.request));
    EXPECT_EQ(PrepareDebugProcess(channel, c.route, 0x012345, c.pso, c.suspended, c.parameter), c.key)
        << c.name;
    const std::vector<std::string> expected =
        c.request.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.route.Wrap(c.request)};
    EXPECT_EQ(Writes(), expected) << c.name;
  }
  // A short reply to the create command opens nothing.
  bridge.ClearRecord();
  bridge.OnWrite("CP 000040\r", "CP 000040\r\nC");
  EXPECT_EQ(PrepareDebugProcess(channel, Route::Attached(), 0x40, 0, false, 0), std::nullopt);
}

TEST_F(DebugOpeningTest, AnImageThatNamesNoPsoLeavesTheSessionReadingNothing) {
  Debugger debugger(channel, [](std::span<const uint8_t>, int) { return DecodedInstruction{"X", 1, {}}; });
  // Both ways of having no PSO must end alike: a session is added, but without rows, breakpoints
  // or further requests.
  for (const bool answered : {false, true}) {
    bridge.ClearRecord();
    const uint32_t image = answered ? 0x41 : 0x40;
    // Unanswered: the read fails. Answered: the image names PSO 0.
    if (answered) ScriptRead(image, 0x48, {0, 0, 0, 0});
    const auto activation = debugger.Activate(image);
    ASSERT_TRUE(activation.added);
    const DebugSession& s = debugger.sessions().At(activation.index);
    EXPECT_FALSE(s.psoSelector.has_value());
    EXPECT_TRUE(s.rows.empty());
    EXPECT_EQ(s.inUse, 0);
    EXPECT_EQ(Writes(), std::vector<std::string>{ObjectRequest(image, 0x48, 4)})
        << "nothing but the image read";
  }
}

}  // namespace
}  // namespace veltrane::test
