/*
 * Feeds dump replies to CapturedMemory by hand and checks which later requests can be answered
 * from the bytes they carried. Add takes a read number, the request and its reply; Answer gives
 * back a whole reply for a new request, or nullopt when the bytes held do not cover it. Expected
 * replies come from the same helpers that built the input, so the comparison is on full reply
 * text.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Replies.h"
#include "snapshot/CapturedMemory.h"

namespace veltrane {
namespace {

// Values count up from `from` and wrap past FF, so a byte tells which offset it was read from:
// Bytes(0x08, 16) is 08 to 17.
std::vector<uint8_t> Bytes(uint8_t from, size_t count) {
  std::vector<uint8_t> bytes(count);
  for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>(from + i);
  return bytes;
}

// The saver read object 000005 in two pieces (read 1), then its first eight
// bytes again later (read 2), after they had changed.
TEST(CapturedMemoryTest, ARangeIsAnsweredFromTheLatestReadThatHoldsItWholeNeverStitched) {
  CapturedMemory memory;
  const auto add = [&](size_t read, const std::string& request, const std::vector<uint8_t>& bytes) {
    memory.Add(read, request, test::TextDumpReply(request, bytes));
  };
  add(1, "RO 000005 00000000 16\r", Bytes(0x00, 16));
  add(1, "RO 000005 00000010 16\r", Bytes(0x10, 16));
  add(2, "RO 000005 00000000 8\r", Bytes(0xA0, 8));
  const std::string binary = "RO R000005 00000000 4\r";
  // Offsets in a request are hex and counts decimal. Read 1 ends at offset 20, so eight bytes from
  // 1C would need four that nothing holds.
  const struct {
    const char* name;
    std::string request;
    std::optional<std::string> reply;
  } cases[] = {
      {"across read 1's two pieces", "RO 000005 00000008 16\r",
       test::TextDumpReply("RO 000005 00000008 16\r", Bytes(0x08, 16))},
      {"inside read 2, the latest", "RO 000005 00000000 4\r",
       test::TextDumpReply("RO 000005 00000000 4\r", Bytes(0xA0, 4))},
      {"past read 2's end: read 1 whole, not read 2's bytes and then read 1's", "RO 000005 00000004 8\r",
       test::TextDumpReply("RO 000005 00000004 8\r", Bytes(0x04, 8))},
      {"in the binary form", binary, test::BinaryDumpReply(binary, Bytes(0xA0, 4))},
      {"past every read", "RO 000005 0000001C 8\r", std::nullopt},
      {"another core's object", "@020015RO 000005 00000000 4\r", std::nullopt},
      {"another object", "RO 000006 00000000 4\r", std::nullopt},
      {"no object read", "GL 000005\r", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(memory.Answer(c.request), c.reply) << c.name;
}

TEST(CapturedMemoryTest, OnlyWholeObjectReadsAreTaken) {
  CapturedMemory memory;
  const std::string request = "RO 000005 00000000 16\r";
  std::string cut = test::TextDumpReply(request, Bytes(0, 16));
  // Ten characters short, the reply cannot carry all sixteen bytes its request asked for.
  cut.resize(cut.size() - 10);
  memory.Add(1, request, cut);
  memory.Add(1, "@020015RO 000005 00000000 16\r", test::TextDumpReply(request, Bytes(0, 16)));
  EXPECT_EQ(memory.Answer("RO 000005 00000000 4\r"), std::nullopt) << "a cut reply holds nothing";
  EXPECT_EQ(memory.Answer("@020015RO 000005 00000002 4\r"),
            test::TextDumpReply("RO 000005 00000002 4\r", Bytes(2, 4)))
      << "a routed read answers on its core";
}

}  // namespace
}  // namespace veltrane
