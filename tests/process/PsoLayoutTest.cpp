/*
 * Checks the decoding of a PSO's header, entry tables and context frames against byte arrays built
 * by hand, so each expected value can be worked out from the offsets written. The tests go from
 * the outside in: the header gives table and stack offsets, the CSR in a frame picks the X16 or
 * X32 layout, and the layout gives the offset of each register. A stack walk then finds where the
 * frames start. Much of the checking concerns hostile sizes: short input, counts and offsets past
 * the bytes, and sums that would wrap must give empty or shorter results.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "TestBytes.h"
#include "process/PsoLayout.h"

namespace veltrane {
namespace {

using ::testing::ElementsAreArray;
using test::TestBytes;

constexpr InstructionMode kX16 = InstructionMode::kX16;
constexpr InstructionMode kX32 = InstructionMode::kX32;

// A header whose every field holds a different value, so a field read from
// the wrong offset or width shows.
TestBytes DistinctHeader() {
  // The 0xEE fill stays in the gaps at 2, 34 and 46, which follow two-byte fields. Reading the
  // timer as four bytes would give 0xEEEE1234 instead of 0x1234.
  TestBytes pso(64, 0xEE);
  pso.Put(0, 0x1234, 2).Put(4, 0x11111111, 4).Put(8, 0x22222222, 4);
  pso.Put(12, 0x33333333, 4).Put(16, 0x44444444, 4).Put(20, 0x55555555, 4).Put(24, 0x66666666, 4);
  pso.Put(28, 0x77777777, 4).Put(32, 0x0102, 2).Put(36, 0x0304, 2).Put(38, 0x0506, 2);
  pso.Put(40, 0x88888888, 4).Put(44, 0x0708, 2).Put(48, 0x090A, 2).Put(50, 0x0B0C, 2);
  pso.Put(52, 0x99999999, 4).Put(56, 0xAAAAAAAA, 4).Put(60, 0xBBBBBBBB, 4);
  return pso;
}

// The fields are little-endian and end exactly at byte 64. With 63 bytes the last one, the stack
// pointer at 60, is cut, and the whole header is refused rather than returned in part.
TEST(PsoHeaderTest, DecodesEveryFieldAndNeedsAllSixtyFourBytes) {
  const TestBytes pso = DistinctHeader();
  const auto h = ReadPsoHeader(pso.span());
  ASSERT_TRUE(h);
  EXPECT_EQ(h->activityTimer, 0x1234);
  EXPECT_EQ(h->availableMemory, 0x11111111u);
  EXPECT_EQ(h->availableObjects, 0x22222222u);
  EXPECT_EQ(h->exportTableOffset, 0x33333333u);
  EXPECT_EQ(h->exportCount, 0x44444444u);
  EXPECT_EQ(h->importTableOffset, 0x55555555u);
  EXPECT_EQ(h->importCount, 0x66666666u);
  EXPECT_EQ(h->sysQueueOffset, 0x77777777u);
  EXPECT_EQ(h->sysQueueCapacity, 0x0102);
  EXPECT_EQ(h->sysQueueRead, 0x0304);
  EXPECT_EQ(h->sysQueueWrite, 0x0506);
  EXPECT_EQ(h->regQueueOffset, 0x88888888u);
  EXPECT_EQ(h->regQueueCapacity, 0x0708);
  EXPECT_EQ(h->regQueueRead, 0x090A);
  EXPECT_EQ(h->regQueueWrite, 0x0B0C);
  EXPECT_EQ(h->contextStackOffset, 0x99999999u);
  EXPECT_EQ(h->contextStackLimit, 0xAAAAAAAAu);
  EXPECT_EQ(h->contextStackPointer, 0xBBBBBBBBu);
  // The read and write positions written above differ, 0x0304 against 0x0506.
  EXPECT_FALSE(h->SysQueueEmpty());

  EXPECT_FALSE(ReadPsoHeader(pso.first(63)));
}

// The twelve bytes hold offset, limit and pointer in the order they have at 52, 56 and 60 of the
// full header, so they can be decoded without the rest of it. The top frame is offset plus
// pointer: 0xFFFFFFF0 + 0x20 must give 0x100000010. A 32-bit sum would wrap to 0x10 and point back
// into the header.
TEST(PsoHeaderTest, StackFieldsAndTopFrameDoNotWrap) {
  TestBytes fields(12);
  fields.Put(0, 0xFFFFFFF0, 4).Put(4, 0x400, 4).Put(8, 0x20, 4);
  const auto stack = ReadContextStackFields(fields.span());
  ASSERT_TRUE(stack);
  EXPECT_EQ(stack->contextStackLimit, 0x400u);
  EXPECT_EQ(TopFrameOffset(*stack), 0x100000010u);
  EXPECT_FALSE(ReadContextStackFields(fields.first(11)));
}

// An empty offset means that the index lies outside the field's range in that mode.
struct FieldOffsetCase {
  InstructionMode mode;
  FrameField field;
  int index;
  std::optional<uint32_t> offset;
};

// SP and SS alternate every 8 bytes from 24, so SP for level 3 is at 24 + 16 * 3 = 72. The low
// register halves start at 88 in both modes, and each later group moves with the register count:
// the high halves start at 88 + 8 * 16 = 216 in X16 but at 88 + 8 * 32 = 344 in X32. Address
// registers number 16 in both modes, so index 16 is refused even in X32.
TEST(FrameLayoutTest, FieldOffsetsInBothModes) {
  const FieldOffsetCase cases[] = {
      {kX16, FrameField::kSp, 0, 24},       {kX16, FrameField::kSs, 0, 32},
      {kX16, FrameField::kSp, 3, 72},       {kX32, FrameField::kSs, 3, 80},
      {kX16, FrameField::kSp, 4, {}},       {kX16, FrameField::kSs, -1, {}},
      {kX16, FrameField::kGprLow, 0, 88},   {kX16, FrameField::kGprLow, 15, 208},
      {kX16, FrameField::kGprLow, 16, {}},  {kX16, FrameField::kGprHigh, 0, 216},
      {kX16, FrameField::kAfr, 0, 344},     {kX16, FrameField::kAfr, 15, 464},
      {kX16, FrameField::kAdr, 0, 472},     {kX16, FrameField::kAdr, 15, 592},
      {kX16, FrameField::kAdr, 16, {}},     {kX32, FrameField::kGprLow, 31, 336},
      {kX32, FrameField::kGprLow, 32, {}},  {kX32, FrameField::kGprHigh, 0, 344},
      {kX32, FrameField::kGprHigh, 31, 592}, {kX32, FrameField::kAfr, 0, 600},
      {kX32, FrameField::kAdr, 0, 856},     {kX32, FrameField::kAdr, 15, 976},
      {kX32, FrameField::kAdr, 16, {}},
  };
  for (const auto& c : cases) {
    // Scoped enums have no stream output of their own, hence the casts.
    SCOPED_TRACE(::testing::Message() << "mode " << static_cast<int>(c.mode) << " field "
                                      << static_cast<int>(c.field) << " index " << c.index);
    EXPECT_EQ(FrameFieldOffset(c.mode, c.field, c.index), c.offset);
  }
  // The last address register closes each layout.
  EXPECT_EQ(*FrameFieldOffset(kX16, FrameField::kAdr, 15) + 8, FrameSize(kX16));
  EXPECT_EQ(*FrameFieldOffset(kX32, FrameField::kAdr, 15) + 8, FrameSize(kX32));
  EXPECT_EQ(FrameSize(kX16), 600u);
  EXPECT_EQ(FrameSize(kX32), 984u);
  EXPECT_EQ(RegisterCount(kX16), 16);
  EXPECT_EQ(RegisterCount(kX32), 32);
}

// The two rules agree on indexes 0, 1 and 3 and part on 2 and 30. Under kAnySetRule a nonzero
// index means X32; under kBit27Rule the lowest bit of the index decides, so 30, binary 11110, is
// X16.
TEST(FrameLayoutTest, ModeRulesOverInstructionSetIndexes) {
  struct Case {
    uint32_t index;
    InstructionMode anySet;
    InstructionMode bit27;
  };
  const Case cases[] = {{0, kX16, kX16}, {1, kX32, kX32}, {2, kX32, kX16}, {3, kX32, kX32}, {30, kX32, kX16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.index);
    // Every field below the index set, so only bits 27-31 may decide.
    const uint32_t csr = (c.index << 27) | 0x07FFFFFFu;
    EXPECT_EQ(FrameMode(csr, ModeRule::kAnySetRule), c.anySet);
    EXPECT_EQ(FrameMode(csr, ModeRule::kBit27Rule), c.bit27);
    EXPECT_EQ(DecodeCsr(csr).instructionSet, c.index);
  }
}

// The word comes to 0x4D58BEEF. Bits 21 and 23 are left clear between set neighbours, so a flag
// read one bit off would come out true.
TEST(CsrTest, DecodesFieldsAndStateTexts) {
  // Task BEEF, CPL 2, system errors and process switching on, state 5, index 9.
  const uint32_t csr = 0xBEEF | (2u << 18) | (1u << 20) | (1u << 22) | (5u << 24) | (9u << 27);
  const CsrFields f = DecodeCsr(csr);
  EXPECT_EQ(f.taskId, 0xBEEF);
  EXPECT_EQ(f.cpl, 2);
  EXPECT_TRUE(f.sysErrors);
  EXPECT_FALSE(f.hwInterrupts);
  EXPECT_TRUE(f.processSwitching);
  EXPECT_FALSE(f.messages);
  EXPECT_EQ(f.processState, 5);
  EXPECT_EQ(f.instructionSet, 9);

  const char* const texts[] = {"Main code", "Sleep state", "Error proc.", "Interrupt",
                               "Sys. message", "Reg. message", "", ""};
  // The state occupies bits 24 to 26, so these eight values are all it can hold. The cast in the
  // message makes the state print as a number, not as a character.
  for (uint8_t state = 0; state < 8; ++state) EXPECT_EQ(ProcessStateText(state), texts[state]) << int{state};
}

// From the top, 0x2A5F8012 splits into 0010 for LIC, 101 for the addressing mode, 001 for the data
// size and 0 for DBF. Five set flags follow in bits 20 to 16, and the low half 0x8012 is CF.
TEST(AfrTest, ExampleWordDecodesFieldByField) {
  const AfrFields f = DecodeAfr(0x2A5F8012);
  EXPECT_EQ(f.lic, 2);
  EXPECT_EQ(f.addressingMode, 5);
  EXPECT_EQ(AddressingModeText(f.addressingMode), "[AR]-os");
  EXPECT_EQ(f.dataSize, 1);
  EXPECT_EQ(DataSizeText(f.dataSize), "Word");
  EXPECT_TRUE(f.zf && f.sf && f.of && f.ifFlag && f.nf);
  EXPECT_FALSE(f.dbf);
  EXPECT_EQ(f.cf, 0x8012);
  EXPECT_TRUE(f.cf & 0x8000);
}

// X32 text leaves out LIC, addressing mode and data size, which X16 text shows even when zero. In
// both modes a flag is named when set, and CF closes the text as four hex digits.
TEST(AfrTest, ViewerFlagsTexts) {
  struct Case {
    uint32_t word;
    InstructionMode mode;
    const char* text;
  };
  // In 0x01600007, bits 24 to 22 are 101, which gives size 5, OWord. Bit 21 gives DBF, and the
  // clear bits 20 to 16 add no names.
  const Case cases[] = {
      {0x2A5F8012, kX16, "LIC=2,[AR]-os,Word,NF,IF,OF,SF,ZF,CF=8012"},
      {0x2A5F8012, kX32, "NF,IF,OF,SF,ZF,CF=8012"},
      {0xFFFFFFFF, kX16, "LIC=15,[AR+R]-os,NaN,DBF,NF,IF,OF,SF,ZF,CF=FFFF"},
      {0x01600007, kX16, "LIC=0,[AR],OWord,DBF,CF=0007"},
      {0x00000000, kX32, "CF=0000"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(AfrFlagsText(DecodeAfr(c.word), c.mode), c.text) << std::hex << c.word;
  }
  // Size 7 has two wordings: "No data" here, but "NaN" inside the flags text above. Sizes 5 and 6
  // both read OWord.
  EXPECT_EQ(DataSizeText(7), "No data");
  EXPECT_EQ(DataSizeText(6), "OWord");
}

// One decoded control byte feeds two wordings, and the image lines leave out the kind of entry.
// For 0x5A the low bits 10 give entry level 2 and the next 10 give a system message. The upper
// half 0101 enables hardware interrupts and messages, and leaves process switching off and the CPL
// and task taken from the destination.
TEST(EntryControlTest, DecodesAndWritesBothViewsTexts) {
  struct Case {
    uint8_t control;
    const char* property;
    std::vector<std::string> imageTexts;
  };
  const Case cases[] = {
      {0x00,
       "CPL and TaskID from destination, Messages disabled, Process switching disabled, HW interrupts disabled, "
       "Interrupt handler, Entry PL: 0",
       {"\tEntry PL: 0", "\tHardware interrupts: Disabled", "\tProcess switching: Disabled",
        "\tMessage processing: Disabled", "\tPL and TaskID extracted from code object"}},
      {0xF7,
       "CPL and TaskID from source, Messages enabled, Process switching enabled, HW interrupts enabled, "
       "Procedure, Entry PL: 3",
       {"\tEntry PL: 3", "\tHardware interrupts: Enabled", "\tProcess switching: Enabled",
        "\tMessage processing: Enabled", "\tPL and TaskID passed from caller"}},
      {0x5A,
       "CPL and TaskID from destination, Messages enabled, Process switching disabled, HW interrupts enabled, "
       "System message, Entry PL: 2",
       {"\tEntry PL: 2", "\tHardware interrupts: Enabled", "\tProcess switching: Disabled",
        "\tMessage processing: Enabled", "\tPL and TaskID extracted from code object"}},
      {0xAD,
       "CPL and TaskID from source, Messages disabled, Process switching enabled, HW interrupts disabled, "
       "Regular message, Entry PL: 1",
       {"\tEntry PL: 1", "\tHardware interrupts: Disabled", "\tProcess switching: Enabled",
        "\tMessage processing: Disabled", "\tPL and TaskID passed from caller"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int{c.control});
    const EntryControl control = DecodeEntryControl(c.control);
    EXPECT_EQ(EntryPropertyText(control), c.property);
    EXPECT_EQ(ImageEntryControlTexts(control), c.imageTexts);
  }
}

// A 128-byte PSO with two exports at 64 and one import at 80.
class PsoTablesTest : public ::testing::Test {
 protected:
  // Entries are 8 bytes long, so the two exports fill 64 to 79 and the import follows directly at
  // 80.
  PsoTablesTest() : pso(128) {
    pso.Put(12, 64, 4).Put(16, 2, 4);  // exports at 64
    pso.Put(64, 0x00001000, 4).Put(68, 0xAB123456, 4);
    pso.Put(72, 0x00002000, 4).Put(76, 0x7F000102, 4);
    pso.Put(20, 80, 4).Put(24, 1, 4);  // imports at 80
    pso.Put(80, 0x00000042, 4).Put(84, 7, 4);
  }
  // Decodes the bytes anew on each call, so a test may change the offsets and counts in pso and
  // see them at once. The dereference needs pso to hold at least 64 bytes.
  PsoHeader Header() const { return *ReadPsoHeader(pso.span()); }

  TestBytes pso;
};

TEST_F(PsoTablesTest, EntriesDecodeFromTheirOffsets) {
  const auto exports = ReadExportTable(pso.span(), Header());
  ASSERT_EQ(exports.size(), 2u);
  // The selector is three bytes; the fourth is the control byte.
  EXPECT_EQ(exports[0].entryOffset, 0x1000u);
  EXPECT_EQ(exports[0].entrySelector, 0x123456u);
  EXPECT_EQ(exports[0].entryControl, 0xAB);
  EXPECT_EQ(exports[1].entrySelector, 0x000102u);
  EXPECT_EQ(exports[1].entryControl, 0x7F);
  const auto imports = ReadImportTable(pso.span(), Header());
  ASSERT_EQ(imports.size(), 1u);
  EXPECT_EQ(imports[0].targetPso, 0x42u);
  EXPECT_EQ(imports[0].exportIndex, 7u);
}

// A table yields the whole entries that fit, up to its count. At offset 112, 16 bytes remain and
// give 2 of the 5 entries; at 116, 12 bytes remain and give 1. A count of 0xFFFFFFFF at 64 stops
// after 64 / 8 = 8, so the count must not size a buffer or a loop by itself.
TEST_F(PsoTablesTest, CountsAndOffsetsBeyondTheBytesRead) {
  struct Case {
    const char* name;
    uint32_t offset;
    uint32_t count;
    size_t entries;
  };
  const Case cases[] = {
      {"count 0 with an offset past the bytes", 0xFFFFFFF8, 0, 0},
      {"count 0 with a valid offset", 64, 0, 0},
      {"offset past the bytes", 4096, 1, 0},
      {"offset near 2^32", 0xFFFFFFFC, 3, 0},
      {"table running off the end", 112, 5, 2},
      {"last entry cut short", 116, 2, 1},
      {"a lying count", 64, 0xFFFFFFFF, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    pso.Put(12, c.offset, 4).Put(16, c.count, 4).Put(20, c.offset, 4).Put(24, c.count, 4);
    EXPECT_EQ(ReadExportTable(pso.span(), Header()).size(), c.entries);
    EXPECT_EQ(ReadImportTable(pso.span(), Header()).size(), c.entries);
  }
  // An entry at 121 would end at 129, one byte past the PSO. The next offset plus 8 wraps to 4 in
  // 64 bits, so a bounds check that adds before comparing would accept it.
  EXPECT_FALSE(ReadExportEntry(pso.span(), 121));
  EXPECT_FALSE(ReadImportEntry(pso.span(), 0xFFFFFFFFFFFFFFFCull));
}

TEST(ContextFrameTest, FieldsOfAnX32FrameInsideAPso) {
  // Frame at 100 in a PSO with bytes to spare after it.
  const uint64_t at = 100;
  // The 40 spare bytes let a read past the frame stay inside the PSO, so the refusals at the end
  // come from the frame's own bound.
  TestBytes pso(at + 984 + 40, 0xCC);
  // Bit 27 of the CSR 0x08230005 is set, which makes this an X32 frame of 984 bytes.
  pso.Put(at, 984, 4).Put(at + 4, 0xCAFEF00D, 4).Put(at + 8, 0x08230005, 8).Put(at + 16, 0x123456789A, 8);
  pso.Put(at + 24 + 16 * 2, 0x5555, 8).Put(at + 32 + 16 * 2, 0x6666, 8);  // SP and SS for CPL 2
  pso.Put(at + 88 + 8 * 31, 0x0000000000000001, 8).Put(at + 344 + 8 * 31, 0x8000000000000000, 8);  // R31
  pso.Put(at + 600 + 8 * 3, 0x2A5F8012, 8).Put(at + 856 + 8 * 13, 0x000ABC, 8);

  const auto frame = FrameAt(pso.span(), at, ModeRule::kBit27Rule);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->mode(), kX32);
  EXPECT_TRUE(frame->Complete());
  EXPECT_EQ(frame->FrameLength(), 984u);
  EXPECT_EQ(frame->MessageParameter(), 0xCAFEF00Du);
  EXPECT_EQ(frame->Csr(), 0x08230005u);
  EXPECT_EQ(frame->Ip(), 0x123456789Au);
  EXPECT_EQ(frame->Field(FrameField::kSp, 2), 0x5555u);
  EXPECT_EQ(frame->Field(FrameField::kSs, 2), 0x6666u);
  // The high half is printed first, though it is stored after the low halves.
  EXPECT_EQ(frame->RegisterText(31), "80000000000000000000000000000001");
  EXPECT_EQ(frame->Field(FrameField::kAfr, 3), 0x2A5F8012u);
  EXPECT_EQ(frame->Field(FrameField::kAdr, 13), 0xABCu);
  EXPECT_FALSE(frame->RegisterText(32));
  // Bytes after the frame are the PSO's, not the frame's.
  EXPECT_FALSE(frame->Word(984, 4));
  // Bytes 980 to 987 would cross the frame's end at 984, while the next read ends exactly on it.
  EXPECT_FALSE(frame->Word(980, 8));
  EXPECT_TRUE(frame->Word(976, 8));
}

// Both frames view the same bytes, and offset 88 + 8 * 16 = 216 belongs to a different register
// half in each layout. Reading with the wrong rule gives plausible but wrong registers, not an
// error.
TEST(ContextFrameTest, ModeRuleDecidesTheLayoutOfIndexTwo) {
  TestBytes pso(1000);
  pso.Put(8, 2u << 27, 4);
  pso.Put(88 + 8 * 16, 0x16, 8);  // GprHigh 0 in X16, GprLow 16 in X32
  const auto x32 = FrameAt(pso.span(), 0, ModeRule::kAnySetRule);
  const auto x16 = FrameAt(pso.span(), 0, ModeRule::kBit27Rule);
  ASSERT_TRUE(x32 && x16);
  EXPECT_EQ(x32->mode(), kX32);
  EXPECT_EQ(x16->mode(), kX16);
  EXPECT_EQ(x32->Field(FrameField::kGprLow, 16), 0x16u);
  EXPECT_EQ(x16->Field(FrameField::kGprHigh, 0), 0x16u);
}

// A frame cut short is still returned, and each field is checked when asked for. Here 300 bytes of
// a 984-byte frame hold low half 0 at 88 but not its high half, and register text needs both.
TEST(ContextFrameTest, ShortBytesGiveMissingFieldsNotReads) {
  TestBytes pso(300);
  pso.Put(8, 1u << 27, 4).Put(88, 0x77, 8);
  const auto frame = FrameAt(pso.span(), 0, ModeRule::kBit27Rule);
  ASSERT_TRUE(frame);
  EXPECT_FALSE(frame->Complete());
  EXPECT_EQ(frame->Field(FrameField::kGprLow, 0), 0x77u);
  EXPECT_FALSE(frame->Field(FrameField::kGprHigh, 0));  // at 344
  EXPECT_FALSE(frame->RegisterText(0));
  // A frame head is needed to choose the layout at all.
  EXPECT_FALSE(FrameAt(pso.span(), 285, ModeRule::kBit27Rule));
  // The head is 16 bytes and includes the CSR: 284 + 16 = 300 just fits. The offset in the next
  // check plus 16 would wrap to 8.
  EXPECT_TRUE(FrameAt(pso.span(), 284, ModeRule::kBit27Rule));
  EXPECT_FALSE(FrameAt(pso.span(), 0xFFFFFFFFFFFFFFF8ull, ModeRule::kBit27Rule));
}

// The image lacks the first 8 bytes of a frame, so it needs 600 - 8 = 592 bytes to be complete.
// Fields keep their frame offsets and the constructor's last argument shifts them: SP for level 3,
// at 72 in the frame, is read at 64 in the image. Frame length and message parameter lie before
// the image and come back empty.
TEST(ContextFrameTest, DebuggerImageStartsAtTheCsr) {
  TestBytes image(592);
  image.Put(0, 0x00040000, 8).Put(72 - 8, 0x9999, 8).Put(472 - 8 + 8 * 15, 0xADD, 8);
  const ContextFrame frame(image.span(), kX16, kCsrOffset);
  EXPECT_TRUE(frame.Complete());
  EXPECT_FALSE(frame.FrameLength());
  EXPECT_FALSE(frame.MessageParameter());
  EXPECT_EQ(frame.Csr(), 0x40000u);
  EXPECT_EQ(frame.Field(FrameField::kSp, 3), 0x9999u);
  EXPECT_EQ(frame.Field(FrameField::kAdr, 15), 0xADDu);
  EXPECT_FALSE(ContextFrame(image.first(591), kX16, kCsrOffset).Complete());
}

// Context stack at offset 64; frame lengths written at chosen starts.
struct WalkCase {
  const char* name;
  StackStep step;
  // Counted from the stack's offset, like the starts below, and not from the start of the PSO.
  uint32_t pointer;
  std::vector<std::pair<uint32_t, uint32_t>> lengths;  // start, FrameLength
  std::vector<uint64_t> starts;
  size_t psoSize = 2000;
};

// The walk begins at 0 and goes on while the start does not exceed the pointer, the step moves
// forward and a 16-byte head fits. The step is FrameLength, or FrameLength + 16 under the tree
// rule, with the length taken as signed: 0xFFFFFFF8 is -8, so the tree moves 8. With the stack at
// 64 in 2000 bytes, a head at 1920 ends exactly at 1936 and is kept, while one at 1921 is dropped.
// Pointer 0x80000000 is negative to the viewer, which then finds not even the top frame.
TEST(StackWalkTest, StepsStopsAndBounds) {
  constexpr auto kViewer = StackStep::kFrameLength;
  constexpr auto kTree = StackStep::kFrameLengthPlus16;
  const WalkCase cases[] = {
      {"pointer 0: the top frame only", kViewer, 0, {{0, 600}}, {0}},
      {"pointer 0 under the tree step", kTree, 0, {{0, 584}}, {0}},
      {"viewer advances by FrameLength", kViewer, 1200, {{0, 600}, {600, 600}, {1200, 600}}, {0, 600, 1200}},
      {"tree advances by FrameLength + 16", kTree, 1200, {{0, 584}, {600, 584}, {1200, 584}}, {0, 600, 1200}},
      {"steps past the pointer end the walk", kViewer, 700, {{0, 600}, {600, 600}}, {0, 600}},
      {"viewer FrameLength 0 does not advance", kViewer, 600, {{0, 0}}, {0}},
      {"tree FrameLength 0 still advances 16", kTree, 32, {{0, 0}, {16, 0}, {32, 0}}, {0, 16, 32}},
      {"viewer negative FrameLength", kViewer, 600, {{0, 600}, {600, 0xFFFFFDA8}}, {0, 600}},
      {"tree FrameLength -16 does not advance", kTree, 600, {{0, 0xFFFFFFF0}}, {0}},
      {"tree FrameLength -8 advances 8", kTree, 8, {{0, 0xFFFFFFF8}, {8, 600}}, {0, 8}},
      {"frame past the bytes read", kViewer, 0x7FFFFFFF, {{0, 0x7FFFFF00}}, {0}},
      {"frame head ending with the bytes", kViewer, 2000, {{0, 1920}}, {0, 1920}},
      {"frame head cut by the end of the bytes", kViewer, 2000, {{0, 1921}}, {0}},
      {"viewer compares the pointer signed", kViewer, 0x80000000, {{0, 600}}, {}},
      {"tree compares the pointer unsigned", kTree, 0x80000000, {{0, 584}, {600, 584}, {1200, 0xFFFFFFF0}}, {0, 600, 1200}},
      {"stack past the bytes read", kTree, 0, {}, {}, 50},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestBytes pso(c.psoSize);
    for (const auto& [start, length] : c.lengths) pso.Put(64 + start, length, 4);
    // The header is filled in directly, so a PSO of 50 bytes, too short to hold one, can still be
    // walked.
    PsoHeader header;
    header.contextStackOffset = 64;
    header.contextStackPointer = c.pointer;
    EXPECT_THAT(WalkContextStack(pso.span(), header, c.step), ElementsAreArray(c.starts));
  }
}

}  // namespace
}  // namespace veltrane
