/*
 * Checks reading written bytes back from an object and comparing them with what was sent. The
 * parameterized test queues a reply for each piece, in text or binary form, with at most one byte
 * changed or one reply cut, and then looks at the requests sent, the result and its text. A
 * separate test calls the comparison directly with sequences of different lengths.
 */
#include <gtest/gtest.h>

#include "ScriptedLink.h"
#include "ops/ObjectVerify.h"

namespace veltrane {
namespace {

using test::Pattern;

// Since it never asks for a stop, a read-back that ends early in these tests was ended by a
// difference or a failed read.
struct GoOn final : TransferProgress {
  void SetRange(uint64_t, uint64_t) override {}
  bool Moved(uint64_t, uint64_t) override { return true; }
};

// 600 bytes written at 0x100 of object 25 with BlockSize 256 are read back
// as three RO of 256, 256 and 88 bytes; what the target answers decides.
struct ReadBackCase {
  const char* name;
  bool binary = false;
  int flipAt = -1;       // the byte of the written ones the target holds otherwise
  size_t cutSecond = 0;  // bytes missing from the second piece's reply
  size_t reads = 3;      // RO requests sent
  std::string line = "object 000025: 600 bytes verified";  // the verify line's start
};

// GoogleTest finds this overload through the type's namespace and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(const ReadBackCase& c, std::ostream* out) { *out << c.name; }

class ObjectReadBack : public test::ScriptedLinkTest, public ::testing::WithParamInterface<ReadBackCase> {};

TEST_P(ObjectReadBack, ComparesPieceByPieceAndSaysWhereOrWhyItFailed) {
  const ReadBackCase& c = GetParam();
  link.SetBinaryMode(c.binary);
  const std::vector<uint8_t> written = Pattern(600);
  std::vector<uint8_t> target = written;
  // XOR with a value other than 0 changes the byte whatever it was, so the flipped byte is sure to
  // differ.
  if (c.flipAt >= 0) target[static_cast<size_t>(c.flipAt)] ^= 0x5A;
  std::vector<std::string> requests;
  for (uint32_t at = 0; at < 600; at += 256) {
    const uint16_t count = static_cast<uint16_t>(std::min<uint32_t>(256, 600 - at));
    const std::string request =
        std::string("RO ") + (c.binary ? "R" : "") + "000025 " + Hex(0x100 + at, 8) + " " + Dec(count) + "\r";
    const std::vector<uint8_t> piece(target.begin() + at, target.begin() + at + count);
    std::string reply =
        c.binary ? test::BinaryDumpReply(request, piece) : test::TextDumpReply(request, piece);
    if (at == 256) reply.resize(reply.size() - c.cutSecond);
    bridge.OnWrite(request, reply);
    requests.push_back(request);
  }
  // Replies were queued for all three pieces, so a read past the failing one would be answered and
  // show up as an extra request.
  requests.resize(c.reads);

  GoOn progress;
  const VerifyResult result = VerifyObjectBytes(channel, Route::Attached(), 0x25, 0x100, written, progress);
  EXPECT_EQ(WritesStarting("RO"), requests) << "the reads stop at the first piece that differs or fails";
  EXPECT_EQ(result.ok(), c.flipAt < 0 && c.cutSecond == 0);
  const std::string line = VerifyLine(result, "object 000025");
  EXPECT_EQ(line.substr(0, c.line.size()), c.line) << line;
}

// The index counts within the written bytes and the offset within the object: byte 300 lies at
// 0x100 + 0x12C = 0x22C, in the second piece.
std::string FlippedLine(size_t at, uint32_t offset) {
  const uint8_t wrote = Pattern(600)[at];
  return "object 000025: verify failed at offset 0x" + Hex(offset, 8) + ": wrote " + Hex(wrote, 2) +
         ", read " + Hex(wrote ^ 0x5A, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ObjectReadBack,
    ::testing::Values(ReadBackCase{"Equal"}, ReadBackCase{"EqualInBinaryForm", true},
                      ReadBackCase{"SecondPieceDiffers", false, 300, 0, 2, FlippedLine(300, 0x22C)},
                      ReadBackCase{"LastByteDiffersInBinaryForm", true, 599, 0, 3, FlippedLine(599, 0x357)},
                      ReadBackCase{"SecondReplyShort", false, -1, 5, 2,
                                   "object 000025: not verified: read failed: "}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(CompareReadBack, ALengthDifferenceIsADifferenceAtTheShorterEnd) {
  const std::vector<uint8_t> written = {1, 2, 3};
  EXPECT_TRUE(CompareReadBack(written, std::vector<uint8_t>{1, 2, 3}).ok());
  // The base is added to the index of the first missing byte: 0x10 + 2 = 0x12.
  EXPECT_EQ(VerifyLine(CompareReadBack(written, std::vector<uint8_t>{1, 2}, 0x10), "flash file a"),
            "flash file a: verify failed at offset 0x00000012: wrote 03, the read-back ends there");
  EXPECT_EQ(VerifyLine(CompareReadBack(written, std::vector<uint8_t>{1, 2, 3, 4}), "flash file a"),
            "flash file a: verify failed at offset 0x00000003: wrote nothing there, read 04");
}

}  // namespace
}  // namespace veltrane
