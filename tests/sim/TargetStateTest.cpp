// The state behind the monitor: descriptor table and segment chains, object
// creation and deletion, processes, logs, flash and the time-driven registers.

#include <gtest/gtest.h>

#include "Bytes.h"
#include "Descriptor.h"
#include "ObjectSpace.h"
#include "ProcessLayout.h"
#include "SimFixture.h"
#include "TargetLayout.h"

namespace veltrane::test {
namespace {

using sim::Descriptor;
using sim::DescriptorType;

// Decodes the 32-byte entry of one selector from a dump of the table. The selector is not checked
// against the dump's size, so a 2048-byte dump serves selectors 0 to 63 and a larger one would
// read past the end.
Descriptor EntryOf(const std::vector<uint8_t>& table, uint32_t selector) {
  return Descriptor::Decode(table.data() + 32 * selector);
}

// The host's road to the descriptor table: RR the register block's first
// eight bytes, then RR the table by physical address.
TEST_F(SimFixture, DescriptorTableIsFoundThroughTheSystemRegisterBlock) {
  // The eight bytes hold two little-endian numbers, a 5-byte base counted in units of 32 bytes and
  // a 3-byte limit counted in descriptors, hence the multiplication for the first alone.
  const auto head = Undump(Ask("RR 1FFFFFFFFF80 8\r"));
  ASSERT_EQ(head.size(), 8u);
  const uint64_t base = LittleEndian(head, 0, 5) * 32;
  const uint64_t limit = LittleEndian(head, 5, 3);
  EXPECT_EQ(base, sim::kDescriptorTableAddress);
  EXPECT_EQ(limit, sim::kDescriptorCount);

  const auto physical = Undump(Ask("RR " + Hex(base, 12) + " 2048\r"));
  EXPECT_EQ(physical, Undump(Ask("RO 00000B 00000000 2048\r")));  // the same bytes as object 11

  EXPECT_EQ(EntryOf(physical, 0).Type(), DescriptorType::kFree);  // null descriptor
  const Descriptor regs = EntryOf(physical, sim::kSysRegSelector);
  EXPECT_EQ(regs.Type(), DescriptorType::kObject);
  EXPECT_EQ(regs.base * 32, sim::kSysRegAddress);
  // Limits count 32-byte units like the bases, so 4 means a register block of 128 bytes.
  EXPECT_EQ(regs.upperLimit, 4u);
  EXPECT_EQ(EntryOf(physical, sim::kDescriptorTableSelector).base * 32, base);
  EXPECT_EQ(EntryOf(physical, 1).Type(), DescriptorType::kFreeSegment);
  const Descriptor stream = EntryOf(physical, kShellStream);
  EXPECT_EQ(stream.Type(), DescriptorType::kStream);
  // A stream entry keeps its data width in the top two bits of the upper link word, so this field
  // is no selector here as it is in an object's entry.
  EXPECT_EQ(stream.upperLink >> 30, 2u);  // 32-bit data width
  for (uint32_t s : {sim::kSystemPsoSelector, sim::kSystemCodeSelector, sim::kProcessTableSelector,
                     sim::kInterruptTableSelector, sim::kBreakpointLogSelector, sim::kErrorLogSelector,
                     sim::kFlashControlSelector, sim::kFlashDataSelector, sim::kFlashWriteBufferSelector}) {
    EXPECT_EQ(EntryOf(physical, s).Type(), DescriptorType::kObject) << s;
  }
}

// The two segments are linked both ways, with 0 marking either end. Limits run on through the
// chain, so the second segment's lower limit equals the first one's upper limit, and a length
// asked for under the second selector covers both segments.
TEST_F(SimFixture, ChainedObjectIsOneObjectUnderEverySelectorOfItsChain) {
  const auto table = Undump(Ask("RO 00000B 00000000 2048\r"));
  const Descriptor first = EntryOf(table, kShellImage);
  const Descriptor second = EntryOf(table, kShellImage + 1);
  EXPECT_EQ(first.lowerLink, 0u);
  EXPECT_EQ(first.upperLink, kShellImage + 1);
  EXPECT_EQ(second.lowerLink, kShellImage);
  EXPECT_EQ(second.upperLink, 0u);
  EXPECT_EQ(first.upperLimit, second.lowerLimit);
  EXPECT_EQ(Ask("GL 000022\r").substr(11, 12), "        1792");

  // Write across the segment boundary, read back through the other selector.
  const std::vector<uint8_t> data = {1, 2, 3, 4, 5, 6};
  // A write takes two requests: the command with its byte count, then the data as text. Offsets
  // 3FD to 402 straddle the boundary at 400, so 1, 2, 3 end the first segment and 4, 5, 6 start
  // the second. Loaded as a little-endian number from the second base, they give 060504.
  Ask("WO 000021 000003FD 6\r");
  EXPECT_EQ(Ask(TextData(data)), std::string("OK") + kEnd);
  EXPECT_EQ(Undump(Ask("RO 000022 000003FD 6\r")), data);
  EXPECT_EQ(Core().Memory().Load(second.base * 32, 3), 0x060504u);
}

TEST_F(SimFixture, CreatedObjectTakesFreeMemoryAndDeletingGivesItBack) {
  // Reads the 5-byte free total from the system registers, counted in 32-byte units, so the test
  // sees the figure a host would read and not an internal one.
  auto freeUnits = [&] { return Core().Reg(sim::sysreg::kTotalFree, 5); };
  const uint64_t before = freeUnits();
  const size_t segments = Core().Objects().FreeSegmentCount();
  const std::string reply = Ask("CO 600 3E 1234 \r");
  // The echoed request with its line end takes 17 characters, then come "OK " and the selector in
  // 16 hex digits. The selector therefore starts at position 20, written here as 16 + 4.
  const uint32_t selector = static_cast<uint32_t>(ParseHex(reply.substr(16 + 4, 16)));
  EXPECT_EQ(reply.substr(16 + 1, 3), "OK ");
  EXPECT_EQ(Ask("GL " + Hex(selector, 6) + "\r").substr(11, 12), "         608");
  // The 600 bytes asked for are rounded up to whole units: 19 * 32 = 608, the length reported
  // above.
  EXPECT_EQ(freeUnits(), before - 19);
  Descriptor d;
  ASSERT_TRUE(Core().Objects().Get(selector, d));
  EXPECT_EQ(d.control, 0x3E);
  EXPECT_EQ(d.taskId, 0x1234);

  EXPECT_EQ(Ask("DO " + Hex(selector, 6) + "\r").substr(11, 4), "OK\r\n");
  // The unit total alone would also match if the freed memory stayed a separate piece, which is
  // why the segment count is compared as well.
  EXPECT_EQ(freeUnits(), before);
  EXPECT_EQ(Core().Objects().FreeSegmentCount(), segments);  // merged back
  EXPECT_EQ(Ask("GL " + Hex(selector, 6) + "\r").substr(11, 12), "           0");
  EXPECT_EQ(Ask("DO 00000B\r").substr(11, 4), "ER\r\n");  // the table itself stays
}

// A tiny heap of two separate free segments shows first fit, chaining, and
// merging on delete.
class ObjectSpaceTest : public ::testing::Test {
 protected:
  // The object space is given nothing but the memory, so the table's address and size go into the
  // system registers before the first Put. The 64 entries of 32 bytes take 1000 to 17FF, clear of
  // the heap segments at 2000 and 3000.
  void SetUp() override {
    memory_.Store(sim::kSysRegAddress + sim::sysreg::kDtBase, 5, 0x1000 / 32);
    memory_.Store(sim::kSysRegAddress + sim::sysreg::kDtLimit, 3, 64);
    space_.Put(1, Descriptor::FreeSegment(0x2000 / 32, 4));  // 128 bytes
    space_.Put(2, Descriptor::FreeSegment(0x3000 / 32, 4));  // 128 bytes, not adjacent
  }
  // space_ is built from memory_, and members are constructed in declaration order, so memory_ has
  // to stay first.
  sim::PhysicalMemory memory_;
  sim::ObjectSpace space_{memory_};
};

TEST_F(ObjectSpaceTest, ObjectLargerThanAnyFreeSegmentIsChained) {
  // The 200 bytes round up to 7 units, or 224 bytes. The first free segment gives its 4 units and
  // the second gives 3 of its 4, which leaves one unit free.
  const auto big = space_.Create(200, sim::ObjectControl(3, true, true), 0, 0);
  ASSERT_TRUE(big);
  const auto chain = space_.Chain(*big);
  ASSERT_EQ(chain.size(), 2u);
  EXPECT_EQ(chain[0].address, 0x2000u);
  EXPECT_EQ(chain[1].address, 0x3000u);
  EXPECT_EQ(*space_.Length(chain[1].selector), 224u);

  std::vector<uint8_t> data(224);
  // Every byte equals its own offset, so the byte found at the start of the second segment tells
  // which offset was stored there: 128, the size of the first segment.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(space_.Write(*big, 0, data.data(), data.size()), sim::AccessStatus::kOk);
  uint8_t byte = 0;
  memory_.Read(0x3000, &byte, 1);
  EXPECT_EQ(byte, 128);
  // The write would end at 220 + 5 = 225, one byte past the 224 of the whole chain. The limit is
  // that of the rounded length, not of the 200 bytes requested.
  EXPECT_EQ(space_.Write(*big, 220, data.data(), 5), sim::AccessStatus::kObjectLimit);
  EXPECT_FALSE(space_.Create(64, sim::ObjectControl(3, true, true), 0, 0));  // 32 bytes left

  ASSERT_TRUE(space_.Delete(*big));
  // All 8 units are free again: 4 and 3 from the deleted chain and the one that was left over.
  EXPECT_EQ(space_.FreeUnits(), 8u);
  // The 100 bytes round up to 4 units, exactly one free segment, so no chaining is needed.
  const auto small = space_.Create(100, sim::ObjectControl(3, true, true), 0, 0);
  ASSERT_TRUE(small);
  EXPECT_EQ(space_.Chain(*small).size(), 1u);
}

// Two segments that each name the other as their lower neighbour have no first segment. Following
// the links must come to an end all the same, with an empty chain, and an access through such a
// selector then fails as an invalid selector.
TEST_F(ObjectSpaceTest, LoopingChainIsNoObject) {
  Descriptor a;
  a.control = sim::ObjectControl(0, true, true);
  a.upperLimit = 1;
  a.lowerLink = 0x21;
  Descriptor b = a;
  b.lowerLink = 0x20;
  space_.Put(0x20, a);
  space_.Put(0x21, b);
  EXPECT_TRUE(space_.Chain(0x20).empty());
  uint8_t byte = 0;
  EXPECT_EQ(space_.Read(0x20, 0, &byte, 1), sim::AccessStatus::kInvalidSelector);
}

TEST_F(SimFixture, ProcessCommandsMoveAProcessThroughItsStates) {
  // Returns the process list line that starts with the name and a space, so a longer name with the
  // same beginning does not match. An unknown process gives an empty string, and the substr(11)
  // further down would throw on that.
  auto record = [&](const std::string& name) {
    for (const std::string& r : ProcessRecords(Ask("PL \r"))) {
      if (r.rfind(name + " ", 0) == 0) return r;
    }
    return std::string();
  };
  // Slots 0-3 hold the system PSO and the three active processes.
  auto slot4 = [&] { return LittleEndian(Undump(Ask("RO 00000A 00000000 64\r")), 16, 4); };
  EXPECT_EQ(record("demo"), "demo 30    0000000000000000");

  EXPECT_EQ(Ask("CP 000030 00001A2B\r").substr(20, 4), "OK\r\n");
  // The PSO selector follows the 11 characters of name, image selector and padding. It is zero as
  // long as the process has not been created.
  const uint32_t pso = static_cast<uint32_t>(ParseHex(record("demo").substr(11)));
  ASSERT_NE(pso, 0u);
  EXPECT_EQ(slot4(), 0u);  // suspended: not in the table
  // The parameter sits in the top context frame.
  const auto header = Undump(Ask("RO " + Hex(pso, 6) + " 00000000 64\r"));
  // The header holds the offset of the context stack within the PSO and a pointer relative to it.
  // Their sum is the offset of the top frame, whose second 4-byte word is the parameter.
  const uint64_t frame = LittleEndian(header, sim::pso::kContextStackOffset, 4) +
                         LittleEndian(header, sim::pso::kContextStackPointer, 4);
  EXPECT_EQ(LittleEndian(Undump(Ask("RO " + Hex(pso, 6) + " " + Hex(frame + 4, 8) + " 4\r")), 0, 4), 0x1A2Bu);
  EXPECT_EQ(Ask("CP 000030\r").substr(11, 4), "ER\r\n");  // already created

  EXPECT_EQ(Ask("RP 000030\r").substr(11, 4), "OK\r\n");
  // Running the process puts its PSO into slot 4, the first one free after the four in use, and
  // stopping it clears the slot again.
  EXPECT_EQ(slot4(), pso);
  EXPECT_EQ(Ask("SP 000030\r").substr(11, 4), "OK\r\n");
  EXPECT_EQ(slot4(), 0u);
  EXPECT_EQ(Ask("RP " + Hex(pso, 6) + "\r").substr(11, 4), "OK\r\n");  // by its PSO as well
  // The process is killed while it runs, so this one command has to empty its slot, reset its list
  // entry to a zero PSO and delete the PSO object, whose length then reads 0.
  EXPECT_EQ(Ask("KP 000030\r").substr(11, 4), "OK\r\n");
  EXPECT_EQ(slot4(), 0u);
  EXPECT_EQ(record("demo"), "demo 30    0000000000000000");
  EXPECT_EQ(Ask("GL " + Hex(pso, 6) + "\r").substr(11, 12), "           0");
}

TEST_F(SimFixture, FailedAccessesAreRecordedInTheErrorLog) {
  EXPECT_EQ(Ask("RO 00007F 00000000 4\r"),
            std::string("RO 00007F 00000000 4\r\nInvalid selector\r\n") + kEnd);
  // The register object is 128 bytes long, and a 4-byte read at 7E would end at 82, past its limit
  // of 80.
  EXPECT_EQ(Ask("RO 000003 0000007E 4\r"), std::string("RO 000003 0000007E 4\r\nObject limit\r\n") + kEnd);
  // A log entry takes 8 bytes: the selector that was accessed, then a word with the error code in
  // its top byte and the accessing PSO below. Two failures fill 16 bytes, and the third entry must
  // still be zero.
  const auto log = Undump(Ask("RO 00000F 00000000 24\r"));
  EXPECT_EQ(LittleEndian(log, 0, 4), 0x7Fu);
  EXPECT_EQ(LittleEndian(log, 4, 4), 0x01000008u);  // invalid selector, by the system PSO
  EXPECT_EQ(LittleEndian(log, 8, 4), 0x03u);
  EXPECT_EQ(LittleEndian(log, 12, 4), 0x09000008u);  // object limit
  EXPECT_EQ(LittleEndian(log, 16, 8), 0u);
}

// The autorun editor's own sequence: erase sector 0, program page 0, read
// back through the flash data array, which only a read command refills.
TEST_F(SimFixture, FlashControlRegistersDriveASerialNorFlash) {
  // Sends the write command and then its data, and returns the answer to the data. The count in
  // the command is taken from the vector, so the two cannot disagree.
  auto write = [&](uint32_t selector, uint32_t offset, const std::vector<uint8_t>& bytes) {
    Ask("WO " + Hex(selector, 6) + " " + Hex(offset, 8) + " " + Dec(bytes.size()) + "\r");
    return Ask(TextData(bytes));
  };
  // The serial bytes must be in the write buffer, object 12, before the 16-bit length goes to the
  // control object, because writing the length starts the transfer. The full page below is 260
  // bytes, sent as 04 01, so both length bytes matter.
  auto transaction = [&](const std::vector<uint8_t>& bytes) {
    write(0x12, 0, bytes);
    return write(0x10, 0, {static_cast<uint8_t>(bytes.size()), static_cast<uint8_t>(bytes.size() >> 8)});
  };
  // Refills the data array with a command byte at offset 2 of the control object, then reads the
  // array. If the flash is busy the refill does not happen and the old contents come back.
  auto flash = [&](uint32_t offset, size_t count) {
    write(0x10, 2, {0x0B});
    return Undump(Ask("RO 000011 " + Hex(offset, 8) + " " + Dec(count) + "\r"));
  };
  auto status = [&] { return Undump(Ask("RO 000010 00000003 1\r")).at(0); };
  EXPECT_EQ(flash(64, 6), (std::vector<uint8_t>{'s', 'h', 'e', 'l', 'l', 0}));  // built-in autorun entry

  transaction({0x06});
  EXPECT_EQ(status(), 0x02) << "write enabled";
  EXPECT_EQ(transaction({0x20, 0x00, 0x00, 0x00}), std::string("OK") + kEnd);
  EXPECT_EQ(status(), 0x01) << "busy erasing, the write enable used up";
  EXPECT_EQ(flash(64, 6), (std::vector<uint8_t>{'s', 'h', 'e', 'l', 'l', 0})) << "no read while busy";
  // A program sent while the erase runs is ignored, write enable and all.
  transaction({0x06});
  transaction({0x02, 0x00, 0x00, 0x40, 0x00});
  clock_.AdvanceMs(500);
  // Zero means neither busy nor write enabled, so the enable sent during the erase left no trace.
  // The program sent with it would have put a 0 at offset 64, where FF is expected next.
  EXPECT_EQ(status(), 0x00);
  EXPECT_EQ(flash(64, 6), std::vector<uint8_t>(6, 0xFF));

  std::vector<uint8_t> page = {0x02, 0x00, 0x00, 0x00};
  // Four bytes of command and address come before the 256 data bytes. Filling with FF leaves the
  // other cells as they are, since programming can clear bits but not set them.
  page.resize(4 + 256, 0xFF);
  page[4 + 64] = 'x';
  page[4 + 65] = 0;
  transaction({0x06});
  transaction(page);
  clock_.AdvanceMs(50);
  EXPECT_EQ(flash(64, 3), (std::vector<uint8_t>{'x', 0, 0xFF}));

  // Without a write enable, programming changes nothing.
  transaction({0x02, 0x00, 0x00, 0x40, 0x00});
  EXPECT_EQ(flash(64, 1), std::vector<uint8_t>{'x'});
  // Programming only clears bits, and wraps inside its page.
  transaction({0x06});
  // The address is FF, the last byte of page 0. 0F goes there, and F0 and 3C wrap round to offsets
  // 0 and 1 instead of reaching 100.
  transaction({0x02, 0x00, 0x00, 0xFF, 0x0F, 0xF0, 0x3C});
  clock_.AdvanceMs(50);
  EXPECT_EQ(flash(0xFF, 1), std::vector<uint8_t>{0x0F});
  EXPECT_EQ(flash(0, 2), (std::vector<uint8_t>{0xF0, 0x3C}));
  EXPECT_EQ(flash(0x100, 1), std::vector<uint8_t>{0xFF}) << "the next page is untouched";
  transaction({0x06});
  transaction({0x02, 0x00, 0x00, 0x00, 0x0F});
  clock_.AdvanceMs(50);
  EXPECT_EQ(flash(0, 1), std::vector<uint8_t>{0x00}) << "F0 and 0F give 00, not 0F";
}

TEST_F(SimFixture, FlashFilesAreSavedLoadedDeletedAndErased) {
  const std::vector<uint8_t> data = {9, 8, 7};
  Ask("WO 000026 00000000 3\r");
  Ask(TextData(data));
  const std::string saved = Ask("WF 000026 data.bin\r");
  EXPECT_NE(saved.find("saved to file data.bin"), std::string::npos);
  // The file names begin at 23, after 5 characters of echo, 16 digits and a line end. The new file
  // is listed last.
  EXPECT_EQ(Ask("GC \r").substr(23, 31), "readme.txt\r\nshell.bin\r\ndata.bin");

  const std::string loaded = Ask("RF data.bin\r");
  const size_t at = loaded.find("into object ");
  ASSERT_NE(at, std::string::npos);
  const std::string selector = loaded.substr(at + 12, 6);
  EXPECT_EQ(Undump(Ask("RO " + selector + " 00000000 3\r")), data);
  EXPECT_EQ(Ask("GL " + selector + "\r").substr(11, 12), "         256");  // the object's whole length

  const std::string deleted = Ask("DF data.bin\r");
  EXPECT_EQ(deleted.back(), kEnd);
  EXPECT_EQ(deleted.find('\x9B'), deleted.size() - 1);  // nothing before it ends the host's wait
  EXPECT_EQ(Ask("GC \r").substr(23, 21), "readme.txt\r\nshell.bin");
  EXPECT_NE(Ask("RF data.bin\r").find("not found"), std::string::npos);

  EXPECT_NE(Ask("EA 1234\r").find("Wrong security code"), std::string::npos);
  EXPECT_NE(Ask(std::string("EA ") + sim::kFlashSecurityCode + "\r").find("Flash erased"), std::string::npos);
  EXPECT_EQ(Ask("GC \r"), std::string("GC \r\n0000000000000000\r\n") + kEnd);
  // No read command is sent before this read, so erasing has to show in the data array by itself.
  EXPECT_EQ(Undump(Ask("RO 000011 00000040 1\r")), std::vector<uint8_t>{0xFF});
  EXPECT_NE(AskCore(2, "RF readme.txt\r").find("No flash"), std::string::npos);
}

// The code is part of the options given to the constructor, so this test builds its own target.
// The default code must then be refused, and the two files still present show that the refusal
// erased nothing.
TEST(SimFlashCodeTest, EaTakesOnlyTheCodeTheTargetWasSetUpWith) {
  ManualClock clock;
  SimTargetOptions options;
  options.flashSecurityCode = "s3cret";
  SimTarget target(clock, 1, options);
  auto ask = [&](std::string_view request) {
    target.Feed(request);
    return target.TakeAvailable();
  };
  EXPECT_NE(ask(std::string("EA ") + sim::kFlashSecurityCode + "\r").find("Wrong security code"),
            std::string::npos);
  EXPECT_EQ(target.Core(1).Flash()->FileCount(), 2u);
  EXPECT_NE(ask("EA s3cret\r").find("Flash erased"), std::string::npos);
  EXPECT_EQ(target.Core(1).Flash()->FileCount(), 0u);
}

TEST_F(SimFixture, PerformanceCountersFollowSimulatedTime) {
  EXPECT_EQ(Ask("GP \r"), std::string("GP \r\n0000000000000000 0000000000000000\r\n") + kEnd);
  clock_.AdvanceMs(10);
  const std::string reply = Ask("GP \r");
  // The reply has 5 characters of echo, 16 digits of average, a space, then 8 digits of maximum
  // and 8 of minimum. The registers read below hold the minimum before the maximum.
  const uint64_t average = ParseHex(reply.substr(5, 16));
  const uint64_t maximum = ParseHex(reply.substr(22, 8));
  const uint64_t minimum = ParseHex(reply.substr(30, 8));
  EXPECT_GT(minimum, 0u);
  EXPECT_LE(minimum, average);
  EXPECT_LE(average, maximum);
  EXPECT_LE(maximum, 10000u);  // at most one instruction per 10 ns of a 100 us interval
  const auto regs = Undump(Ask("RO 000003 00000060 16\r"));
  EXPECT_EQ(LittleEndian(regs, 0, 3), average);
  EXPECT_EQ(LittleEndian(regs, 8, 3), minimum);
  EXPECT_EQ(LittleEndian(regs, 12, 3), maximum);

  // A new measure interval written by the host changes the scale.
  Ask("WO 000003 00000078 4\r");
  // The interval counts steps of 10 ns: 64 hex is 100 steps, or 1 us, so the maximum can be no
  // more than 100.
  Ask(TextData({0x64, 0x00, 0x00, 0x00}));  // 1 us
  clock_.AdvanceMs(1);
  EXPECT_LE(ParseHex(Ask("GP \r").substr(22, 8)), 100u);
}

// The monitoring unit counts what its control word and selectors pick, out of
// what the core's active processes run.
TEST_F(SimFixture, PerformanceCountersFollowTheProgrammedUnitAndTheProcesses) {
  // Time moves once, before the unit is programmed. The averages below are compared with the clock
  // standing still, so their differences come from the registers and the process states.
  clock_.AdvanceMs(10);
  auto program = [&](uint32_t control, uint32_t process, uint32_t code) {
    Core().SetReg(sim::sysreg::kPmControl, 4, control);
    Core().SetReg(sim::sysreg::kPmProcessSelector, 4, process);
    Core().SetReg(sim::sysreg::kPmCodeSelector, 4, code);
    return ParseHex(Ask("GP \r").substr(5, 16));  // the average
  };
  // The low bits carry the interval, 10000 steps of 10 ns. The top bit includes switching time,
  // and zero selectors count any process and any code.
  const uint64_t all = program(0x80000000 | 10000, 0, 0);
  ASSERT_GT(all, 1000u);
  EXPECT_EQ(program(0x10000000 | 0x80000000 | 10000, 0, 0), 0u) << "nothing runs in the sleep state";
  const uint64_t interrupts = program(0x30000000 | 0x80000000 | 10000, 0, 0);
  EXPECT_GT(interrupts, 0u);
  EXPECT_LT(interrupts, all / 5) << "interrupts take a small part of the time";
  EXPECT_LT(program(10000, 0, 0), all) << "switching time left out";
  const uint64_t shell = program(0x80000000 | 10000, kShellPso, 0);
  EXPECT_GT(shell, 0u);
  EXPECT_LT(shell, all) << "one of several active processes";
  EXPECT_EQ(program(0x80000000 | 10000, kShellPso, kShellImage), shell) << "its own code picks the same";
  EXPECT_EQ(program(0x80000000 | 10000, kShellPso, kDemoImage), 0u) << "code it does not run";
  EXPECT_EQ(Core().StopProcess(kShellImage), sim::ProcessResult::kOk);
  EXPECT_EQ(program(0x80000000 | 10000, kShellPso, 0), 0u) << "a stopped process runs nothing";
  EXPECT_GT(program(0x80000000 | 10000, 0, 0), 0u);
}

TEST_F(SimFixture, StatusTextFitsTheHostsReadAndDescribesTheCore) {
  const std::string status = AskCore(2, "GS 0\r");
  EXPECT_LT(status.size(), 512u);
  EXPECT_EQ(status.substr(0, 6), "GS 0\r\n");
  EXPECT_NE(status.find("Core 02 of 4"), std::string::npos);
  EXPECT_NE(status.find("Processes 5: 3 active, 1 suspended, 1 not created"), std::string::npos) << status;
  EXPECT_NE(status.find("Interrupts 6 of 16 entries in use"), std::string::npos) << status;
  // The four slots are those of the system PSO and the three active processes. The suspended
  // process has a PSO but no slot.
  EXPECT_NE(status.find("process table 4 of 16 slots used"), std::string::npos) << status;
  EXPECT_EQ(status.back(), kEnd);
}

TEST_F(SimFixture, LinkStatusFollowsTheMeshOfCores) {
  auto links = [&](int core) { return Undump(AskCore(core, "RR 1FFFFFFFFF8C 4\r")); };
  // 2 x 2 mesh: core 01 has neighbours east and south, core 04 north and
  // west. North-south links run 2 lanes of 16 bits, east-west 4 of 32.
  EXPECT_EQ(links(1), (std::vector<uint8_t>{0x00, 0xD4, 0xCA, 0x00}));
  // The bytes stand for north, east, south and west in that order, and zero means no neighbour on
  // that side.
  EXPECT_EQ(links(4), (std::vector<uint8_t>{0xCA, 0x00, 0x00, 0xD4}));
}

}  // namespace
}  // namespace veltrane::test
