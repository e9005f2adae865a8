// Every reply kind the channel reads, against the faults of a real
// USB-serial line: bytes ahead of the reply, a reply cut short, a garbled hex
// digit, a reply that comes after its read timeout. Each run either gives the
// clean run's value or fails, and the exchange that follows is right again.

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <vector>

#include "Replies.h"
#include "ScriptBridge.h"
#include "link/Channel.h"
#include "link/HexText.h"

namespace veltrane {
namespace {

using test::CountHeader;
using test::EndByte;

constexpr size_t kNone = std::string::npos;

// What the host writes and what the monitor answers to it.
struct Step {
  std::string write;
  std::string reply;
};

struct ReplyKind {
  const char* name;
  std::vector<Step> steps;
  // Runs the command: its value as text, or "failed: " and why.
  std::function<std::string(Channel&)> run;
  size_t garbleAt = kNone;  // a hex digit of the first reply
  size_t cutTo = kNone;     // the last reply cut to this length; one byte short when kNone
};

std::string Failed(const LinkError& error) { return "failed: " + error.Describe(); }
std::string Outcome(const LinkStatus& status, const std::string& value = "ok") {
  return status ? value : Failed(status.error());
}
bool IsFailure(const std::string& outcome) { return outcome.rfind("failed", 0) == 0; }

std::string HexText(const uint8_t* bytes, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += Hex(bytes[i], 2);
  return text;
}

// A fresh link on cores 01 and 02 whose console output is kept.
struct Rig {
  Rig() {
    bridge.Open("SCRIPT1");
    link.UseOpenBridge(bridge);
    link.SetCoreList({"Cores", "01", "02"});
    channel.SetPause([](int) {});
    channel.SetConsoleSink([this](std::string_view bytes) { console += bytes; });
    link.SetBreakpointReceiver([this](const BreakpointEntry& e) {
      breakpoints += Hex(e.codeOffset, 8) + "/" + Hex(e.psoSelector, 6) + " ";
    });
  }
  void Script(const std::vector<Step>& steps) {
    for (const Step& step : steps) bridge.OnWrite(step.write, step.reply);
  }
  // The exchange after: a length read that must come out right.
  void ExpectNextExchangeRight(const std::string& context) {
    bridge.OnWrite("GL 000777\r", test::GetLengthReply("GL 000777\r", 600));
    EXPECT_EQ(channel.GetObjectLength(Route::Attached(), 0x777), 600u) << context;
    EXPECT_EQ(bridge.pending(), 0u) << context;
  }

  ScriptBridge bridge;
  TargetLink link;
  Channel channel{link};
  std::string console;
  std::string breakpoints;
};

std::vector<ReplyKind> ReplyKinds() {
  const std::string ro = "RO 000123 00000010 20\r";
  const std::string roBinary = "RO R000123 00000010 20\r";
  const std::string rr = "RR 1FFFFFFFFF80 8\r";
  const std::string co = "CO 64 01 0002 \r";
  const std::string pl = "PL \r";
  const std::string record = "shell 1F    0000000000000123";
  const std::string wo = "WO 000123 00000008 3\r";
  const std::string psoLength = "GL 00000123\r";
  auto read = [](bool binary) {
    return [binary](Channel& c) {
      c.link().SetBinaryMode(binary);
      uint8_t out[20] = {};
      const LinkStatus s = c.ReadObject(Route::Attached(), 0x123, 0x10, 20, out);
      return Outcome(s, HexText(out, 20));
    };
  };
  auto lines = [](const LinkResult<std::vector<std::string>>& list) {
    if (!list) return Failed(list.error());
    std::string text;
    for (const auto& line : *list) text += line + "|";
    return text;
  };
  return {
      {"RO text", {{ro, test::TextDumpReply(ro, test::Pattern(20))}}, read(false), ro.size() + 6 + 3 * 5},
      {"RO binary", {{roBinary, test::BinaryDumpReply(roBinary, test::Pattern(20))}}, read(true)},
      {"RR",
       {{rr, test::TextDumpReply(rr, test::Pattern(8, 0x90))}},
       [](Channel& c) {
         uint8_t out[8] = {};
         const auto got = c.ReadPhysical(Route::Attached(), 0x1FFFFFFFFF80, 8, out);
         return got ? Dec(*got) + ":" + HexText(out, 8) : Failed(got.error());
       },
       rr.size() + 6},
      {"GL",
       {{"GL 000123\r", test::GetLengthReply("GL 000123\r", 600)}},
       [](Channel& c) {
         // A length that is no number reads as 0, which every caller takes as a failure.
         const auto length = c.GetObjectLength(Route::Attached(), 0x123);
         return !length ? Failed(length.error()) : *length == 0 ? "failed: no length" : Dec(*length);
       },
       20},
      {"GL of the PSO viewer",
       {{"@02000C" + psoLength, test::GetLengthReply(psoLength, 984)}},
       [](Channel& c) {
         const auto length = c.GetObjectLengthByKey(0x02000123);
         return !length ? Failed(length.error()) : *length == 0 ? "failed: no length" : Dec(*length);
       },
       22},
      {"GP",
       {{"GP \r", "GP \r\n0000000100000002 FEDCBA9876543210\r\n" + EndByte(false)}},
       [](Channel& c) {
         const auto counters = c.GetPerformance(Route::Attached());
         return counters ? Hex(counters->first, 16) + " " + Hex(counters->second, 16) : Failed(counters.error());
       },
       12},
      {"GS",
       {{"GS 0\r", "GS 0\r\nCore 01 running\r\n" + EndByte(false)}},
       [](Channel& c) {
         const auto status = c.GetStatus(Route::Attached());
         return status ? *status : Failed(status.error());
       }},
      {"CL",
       {{"CL \r", CountHeader("CL \r", 7) + "01\r\n02" + EndByte(false)}},
       [lines](Channel& c) { return lines(c.ListCores()); },
       20},
      {"GC",
       {{"GC \r", CountHeader("GC \r", 9) + "a.bin\r\nb " + EndByte(false)}},
       [lines](Channel& c) { return lines(c.ListFiles(Route::Attached())); },
       20},
      {"PL",
       {{pl, "PL \r\n" + Hex(record.size(), 16) + record + Hex(0, 16) + "\r\n" + EndByte(false)}},
       [](Channel& c) {
         std::string records;
         const LinkStatus s =
             c.ListProcesses(Route::Attached(), [&](std::string_view r) { records += std::string(r) + "|"; });
         return Outcome(s, records);
       },
       20},
      {"RB of every core",
       {{"RB \r", CountHeader("RB \r", 1) + "00000040" + "00000123\r\n" + EndByte(false)},
        {"@020004RB \r", CountHeader("RB \r", 0) + EndByte(false)}},
       [](Channel& c) { return Outcome(c.PollBreakpointLog()); },
       23 + 3,
       10},
      {"KP",
       {{"KP 000123\r", test::SimpleReply("KP 000123\r")}},
       [](Channel& c) { return Outcome(c.ProcessCommand(Route::Attached(), "KP", 0x123)); }},
      {"CP with a parameter",
       {{"CP 000123 0000ABCD\r", test::SimpleReply("CP 000123 0000ABCD\r")}},
       [](Channel& c) { return Outcome(c.CreateProcess(Route::Attached(), 0x123, 0xABCD)); }},
      {"CO",
       {{co, co + "\nOK " + Hex(0x456, 16) + "\r\n" + EndByte(false)}},
       [](Channel& c) {
         const auto selector = c.CreateObject(Route::Attached(), 64, 1, 2);
         return selector ? Hex(*selector, 6) : Failed(selector.error());
       },
       co.size() + 4 + 15},
      {"WO echo and acknowledgement",
       {{wo, wo + "\nWO"}, {" 0A FF 00", "OK" + EndByte(false)}},
       [](Channel& c) {
         const uint8_t data[3] = {0x0A, 0xFF, 0x00};
         return Outcome(c.WriteObject(Route::Attached(), 0x123, 8, 3, data));
       },
       kNone,
       2},
      {"RF",
       {{"RF a.bin\r", "RF a.bin\r\nFile a.bin loaded into object 000456\r\n" + EndByte(false)}},
       [](Channel& c) { return Outcome(c.LoadFile(Route::Attached(), "a.bin")); },
       kNone,
       5},
      {"WF",
       {{"WF 000123 a.bin\r", "WF 000123 a.bin\r\nObject 000123 saved to file a.bin\r\n" + EndByte(false)}},
       [](Channel& c) { return Outcome(c.SaveToFlash(Route::Attached(), 0x123, "a.bin")); },
       kNone,
       5},
      {"DF",
       {{"DF a.bin\r", "DF a.bin\r\nFile a.bin deleted\r\n" + EndByte(false)}},
       [](Channel& c) { return Outcome(c.DeleteFile(Route::Attached(), "a.bin")); }},
  };
}

// A prompt, and a whole reply to another request that came after its timeout.
const std::vector<std::string>& StrayBytes() {
  static const std::vector<std::string> strays = {
      "\r\n> ",
      test::TextDumpReply("RO 000999 00000000 4\r", {1, 2, 3, 4}),
  };
  return strays;
}

TEST(ReplyFaultsTest, EveryReplyKindIsRightOrFailsAndTheNextExchangeIsRight) {
  for (const ReplyKind& kind : ReplyKinds()) {
    SCOPED_TRACE(kind.name);
    // Clean: the value every other run must give, and what the console got.
    Rig clean;
    clean.Script(kind.steps);
    const std::string value = kind.run(clean.channel);
    ASSERT_FALSE(IsFailure(value)) << value;
    clean.ExpectNextExchangeRight("after the clean run");

    // Stray bytes ahead of the reply: the same value; the bytes reach the console.
    for (const std::string& stray : StrayBytes()) {
      // A prompt may come ahead of every reply of the command, a late reply
      // only ahead of its first.
      const bool prompt = stray.size() < 8;
      Rig rig;
      std::vector<Step> steps = kind.steps;
      std::string expectedConsole;
      for (size_t i = 0; i < steps.size() && (i == 0 || prompt); ++i) {
        steps[i].reply = stray + steps[i].reply;
        expectedConsole += stray;
      }
      rig.Script(steps);
      EXPECT_EQ(kind.run(rig.channel), value) << "stray " << stray.size() << " bytes";
      rig.ExpectNextExchangeRight("after stray bytes");
      EXPECT_EQ(rig.console, expectedConsole + clean.console) << "stray " << stray.size() << " bytes";
      EXPECT_EQ(rig.breakpoints, clean.breakpoints);
    }

    // Cut short: a failure.
    {
      Rig rig;
      std::vector<Step> steps = kind.steps;
      std::string& last = steps.back().reply;
      last.resize(kind.cutTo == kNone ? last.size() - 1 : kind.cutTo);
      rig.Script(steps);
      EXPECT_TRUE(IsFailure(kind.run(rig.channel))) << "cut";
      rig.ExpectNextExchangeRight("after a cut reply");
    }

    // A hex digit garbled: a failure, never other data.
    if (kind.garbleAt != kNone) {
      Rig rig;
      std::vector<Step> steps = kind.steps;
      ASSERT_TRUE(std::isxdigit(static_cast<unsigned char>(steps[0].reply.at(kind.garbleAt))));
      steps[0].reply[kind.garbleAt] = 'G';
      rig.Script(steps);
      EXPECT_TRUE(IsFailure(kind.run(rig.channel))) << "garbled";
      rig.ExpectNextExchangeRight("after a garbled reply");
    }

    // Late: the reply comes after the read timeout. The command fails, and the
    // late bytes are never taken for the next command's reply.
    {
      Rig rig;
      rig.bridge.ArriveAfterTimeouts(1, kind.steps[0].reply);
      EXPECT_TRUE(IsFailure(kind.run(rig.channel))) << "late";
      rig.Script(kind.steps);
      EXPECT_EQ(kind.run(rig.channel), value) << "the same command again after a late reply";
      rig.ExpectNextExchangeRight("after a late reply");
      EXPECT_EQ(rig.console.substr(0, kind.steps[0].reply.size()), kind.steps[0].reply);
    }
  }
}

}  // namespace
}  // namespace veltrane
