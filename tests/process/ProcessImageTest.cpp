/*
 * Checks the readers that take a process image apart: the header, the export, import and object
 * records, and the chain from one object record to the next. The images are built in memory with
 * known values at fixed offsets. They follow one layout: a 128-byte header, 64-byte export
 * records, 128-byte import records, then object records of varying length. Reads that would pass
 * the end of the bytes must fail or stop early.
 */
#include <gtest/gtest.h>

#include <string>

#include "TestBytes.h"
#include "process/ProcessImage.h"
#include "process/PsoLayout.h"

namespace veltrane {
namespace {

using test::TestBytes;

// An image header with a different value in every field.
TestBytes DistinctImage() {
  // The 0xEE filler and a different number in each field make a read at a wrong offset visible.
  // The top byte 0xAB at 72 is there to be dropped.
  TestBytes image(128, 0xEE);
  image.Put(72, 0xAB123456, 4).Put(76, 0xFFF8BEEF, 4).Put(80, 0x22222222, 4).Put(84, 0x33333333, 4);
  image.Put(88, 0x44444444, 4).Put(92, 0x55555555, 4).Put(96, 0x66666666, 4);
  image.Put(100, 0x0101, 2).Put(102, 0x0202, 2);
  image.Put(104, 0x0A0A, 2).Put(106, 0x0B0B, 2).Put(108, 0x0C0C, 2).Put(110, 0x0D0D, 2);
  image.Put(112, 0x0003, 2).Put(114, 0x0004, 2);
  return image;
}

// Leaves out psoSelector, which is present only when offset 72 was among the bytes read.
void ExpectDistinctFields(const ProcessImageHeader& h) {
  EXPECT_EQ(h.startWord, 0xFFF8BEEFu);
  EXPECT_EQ(h.startOffset, 0x22222222u);
  EXPECT_EQ(h.maxMemory, 0x33333333u);
  EXPECT_EQ(h.maxObjects, 0x44444444u);
  EXPECT_EQ(h.systemStackSize, 0x55555555u);
  EXPECT_EQ(h.activationTimer, 0x66666666u);
  EXPECT_EQ(h.sysQueueLength, 0x0101);
  EXPECT_EQ(h.regQueueLength, 0x0202);
  EXPECT_EQ(h.stackSize, (std::array<uint16_t, 4>{0x0A0A, 0x0B0B, 0x0C0C, 0x0D0D}));
  EXPECT_EQ(h.exportRecords, 3);
  EXPECT_EQ(h.importRecords, 4);
}

TEST(ProcessImageHeaderTest, FromTheWholeImage) {
  const TestBytes image = DistinctImage();
  const auto h = ReadProcessImageHeader(image.span());
  ASSERT_TRUE(h);
  ExpectDistinctFields(*h);
  EXPECT_EQ(h->psoSelector, 0x123456u);  // low 24 bits only
  // The start word shares the CSR's low 24 bits: task BEEF, CPL 2, all four enables.
  const CsrFields start = DecodeCsr(h->startWord);
  EXPECT_EQ(start.taskId, 0xBEEF);
  EXPECT_EQ(start.cpl, 2);
  EXPECT_TRUE(start.sysErrors && start.hwInterrupts && start.processSwitching && start.messages);
  // The import count at 114 ends the fields and needs bytes 114 and 115, so 116 bytes are the
  // least that will do.
  EXPECT_FALSE(ReadProcessImageHeader(image.first(115)));
}

TEST(ProcessImageHeaderTest, FromTheProcessViewsFiftyTwoBytes) {
  const TestBytes image = DistinctImage();
  const auto from76 = image.span().subspan(76, 52);
  const auto h = ReadProcessImageHeader(from76, kImageStartWordOffset);
  ASSERT_TRUE(h);
  ExpectDistinctFields(*h);
  EXPECT_FALSE(h->psoSelector);  // offset 72 was not read
  // The second argument is the image offset of the first byte given. 39 bytes from 76 reach only
  // to 115, one short, and bytes from 80 on lack the start word.
  EXPECT_FALSE(ReadProcessImageHeader(from76.first(39), kImageStartWordOffset));
  EXPECT_FALSE(ReadProcessImageHeader(image.span().subspan(80), 80));
  EXPECT_EQ(ReadImagePsoSelector(image.span().subspan(72, 4)), 0x123456u);
  // All four bytes are needed although only 24 bits are used.
  EXPECT_FALSE(ReadImagePsoSelector(image.span().subspan(72, 3)));
}

TEST(ImageRecordTest, NamesEndAtAZeroOrTheFieldsEnd) {
  // Holds one export, one import and one object record. Their names fill the fields, so a reader
  // that looked only for a zero would run on into the next field.
  TestBytes records(64 + 128 + 64);
  // An export name filling all 58 bytes runs straight into ObjectIndex 'X'
  // and the control byte 'Y'.
  const std::string name58(58, 'E');
  records.PutText(0, name58).Put(58, 'X', 1).Put(59, 'Y', 1).Put(60, 0x1234, 4);
  // Import names of 64 bytes each, with no zero between them.
  const std::string process64(64, 'P');
  const std::string entry64(64, 'Q');
  records.PutText(64, process64).PutText(128, entry64);
  // An object name of 60 bytes followed by its selector.
  const std::string object60(60, 'O');
  records.PutText(192, object60).Put(252, 0x41414141, 4);

  const auto exported = ReadImageExportRecord(records.span(), 0);
  ASSERT_TRUE(exported);
  EXPECT_EQ(exported->name, name58);
  EXPECT_EQ(exported->objectIndex, 'X');
  EXPECT_EQ(exported->entryControl, 'Y');
  EXPECT_EQ(exported->procedureOffset, 0x1234u);
  EXPECT_FALSE(exported->Empty());

  const auto imported = ReadImageImportRecord(records.span(), 64);
  ASSERT_TRUE(imported);
  EXPECT_EQ(imported->processName, process64);
  EXPECT_EQ(imported->entryName, entry64);

  const auto object = ReadImageObjectRecord(records.span(), 192);
  ASSERT_TRUE(object);
  EXPECT_EQ(object->name, object60);
  EXPECT_EQ(object->objectSelector, 0x41414141u);
  EXPECT_FALSE(object->recordLength);  // the record's last 4 bytes lie past the bytes read
}

TEST(ImageRecordTest, ZeroEndedAndEmptyRecords) {
  struct Case {
    const char* text;  // written from offset 0 of the name field, trailing bytes 'Z'
    std::string name;
    bool empty;
  };
  const Case cases[] = {
      {"Init\0ZZ", "Init", false},
      {"\0Stale", "", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestBytes record(128, 'Z');
    // The length 7 is given because each text holds a zero that would end a plain C string early.
    // The 'Z' filler keeps the numeric fields non-zero, so an export with an empty name is Empty
    // whatever they hold.
    record.PutText(0, std::string(c.text, 7)).PutText(64, std::string(c.text, 7));
    const auto exported = ReadImageExportRecord(record.span());
    const auto imported = ReadImageImportRecord(record.span());
    const auto object = ReadImageObjectRecord(record.span());
    ASSERT_TRUE(exported && imported && object);
    EXPECT_EQ(exported->name, c.name);
    EXPECT_EQ(exported->Empty(), c.empty);
    EXPECT_EQ(imported->processName, c.name);
    EXPECT_EQ(imported->entryName, c.name);
    EXPECT_EQ(imported->Empty(), c.empty);
    EXPECT_EQ(object->name, c.name);
  }
}

TEST(ImageRecordTest, RecordListsStopAtTheEndOfTheBytes) {
  TestBytes bytes(64 * 2 + 40);
  bytes.PutText(0, "First").PutText(64, "Second").PutText(128, "Cut");
  // 168 bytes hold two whole 64-byte records and 40 bytes of a third, which is dropped. The count
  // is only an upper limit, so 0xFFFFFFFF gives 2 as well; of the 128-byte import records one
  // fits.
  const auto exports = ReadImageExportRecords(bytes.span(), 3);
  ASSERT_EQ(exports.size(), 2u);
  EXPECT_EQ(exports[1].name, "Second");
  EXPECT_EQ(ReadImageExportRecords(bytes.span(), 0xFFFFFFFF).size(), 2u);
  EXPECT_EQ(ReadImageImportRecords(bytes.span(), 2).size(), 1u);
  EXPECT_TRUE(ReadImageImportRecords(bytes.span(), 0).empty());
  // Adding the 64 bytes of a record to this offset wraps to 48 in 64 bits, which would seem to lie
  // inside the data.
  EXPECT_FALSE(ReadImageExportRecord(bytes.span(), 0xFFFFFFFFFFFFFFF0ull));
}

TEST(ImageRecordTest, ObjectRecordChain) {
  // E = 1, I = 1: the chain starts at 128 + 64 + 128 = 320.
  TestBytes image(320 + 96 + 160 + 68);
  // The length at +64 counts units of 32 bytes: 3 is 96, so the next record starts at 320 + 96 =
  // 416, and 5 is 160, which leads to 576. The last record has 68 bytes, just enough to include
  // its length.
  image.PutText(320, "code").Put(320 + 64, 3, 4);    // 96 bytes
  image.PutText(416, "data").Put(416 + 64, 5, 4);    // 160 bytes
  image.PutText(576, "stack").Put(576 + 60, 0x77, 4).Put(576 + 64, 0xFFFFFFFF, 4);

  EXPECT_EQ(ImageObjectRecordsOffset(1, 1), 320u);
  EXPECT_EQ(ImageImportRecordsOffset(1), 192u);
  // Finding record n reads the lengths of the n records before it but not its own. Index 3
  // therefore still gets an offset, though outside the image, and index 4 gets none.
  struct Case {
    uint8_t index;
    std::optional<uint64_t> offset;
  };
  const Case cases[] = {
      {0, 320},
      {1, 416},
      {2, 576},
      {3, 576 + 0xFFFFFFFFull * 32},  // a lying length points far away...
      {4, std::nullopt},              // ...and nothing can be followed from there
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ImageObjectRecordOffset(image.span(), 1, 1, c.index), c.offset) << int{c.index};
  }
  const auto third = ReadImageObjectRecord(image.span(), *ImageObjectRecordOffset(image.span(), 1, 1, 2));
  ASSERT_TRUE(third);
  EXPECT_EQ(third->name, "stack");
  EXPECT_EQ(third->objectSelector, 0x77u);
  EXPECT_EQ(third->recordLength, 0xFFFFFFFFu);
  EXPECT_FALSE(ReadImageObjectRecord(image.span(), *ImageObjectRecordOffset(image.span(), 1, 1, 3)));
  // The largest counts the header can hold do not wrap the chain's start.
  EXPECT_EQ(ImageObjectRecordsOffset(0xFFFF, 0xFFFF), 128u + 64u * 0xFFFF + 128u * 0xFFFF);
  // Index 1 needs the length of record 0, which here would lie far past the end of the image.
  EXPECT_FALSE(ImageObjectRecordOffset(image.span(), 0xFFFF, 0xFFFF, 1));
}

}  // namespace
}  // namespace veltrane
