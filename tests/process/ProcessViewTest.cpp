#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "ScriptedLink.h"
#include "TestPso.h"
#include "process/ProcessView.h"
#include "process/PsoLayout.h"

namespace veltrane {

// Paragraphs in failure messages as their texts and attributes.
void PrintTo(const TextParagraph& p, std::ostream* os) {
  *os << '"' << p.text << '"' << (p.bold ? " bold " : " ") << p.pointSize
      << (p.alignment == ParagraphAlignment::kCenter ? " centred" : " left")
      << (p.localNumbers ? " number" : "");
}

namespace {

using test::TestBytes;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr uint32_t kImage = 0x123;
constexpr uint32_t kPso = 0x456;
constexpr auto kLeft = ParagraphAlignment::kLeft;
constexpr auto kCenter = ParagraphAlignment::kCenter;

TextParagraph Heading(std::string text, int size = 10) { return {std::move(text), true, size, kCenter}; }
TextParagraph Body(std::string text, bool bold = false) { return {std::move(text), bold, 9, kLeft}; }
// A body line whose number the view shows in the user's locale.
TextParagraph Number(std::string text, bool bold = false) { return {std::move(text), bold, 9, kLeft, true}; }

std::vector<std::string> Texts(const RichText& text) {
  std::vector<std::string> lines;
  for (const auto& p : text) lines.push_back(p.text);
  return lines;
}

class ProcessViewTest : public test::ScriptedLinkTest {
 protected:
  RichText Show(PTreeNodeKind kind, uint32_t selector, std::string nodeText = "", int screenLines = 20) {
    return view.PTreeChange(channel, Route::Attached(), {kind, selector, std::move(nodeText), kImage},
                            screenLines);
  }

  ProcessView view;
};

// An image header with every field distinct: task 0A5C, CPL 2, errors and
// switching enabled, bits the view ignores set around them.
TestBytes ImageHeader() {
  TestBytes image(128);
  image.Put(76, 0xFF5B0A5C, 4).Put(80, 0x12345678, 4).Put(84, 0x1010, 4).Put(88, 300, 4);
  image.Put(92, 4096, 4).Put(96, 12347, 4).Put(100, 8, 2).Put(102, 16, 2);
  image.Put(104, 64, 2).Put(106, 32, 2).Put(108, 33, 2).Put(110, 0, 2).Put(112, 3, 2).Put(114, 2, 2);
  return image;
}

TEST_F(ProcessViewTest, ProcessImageTextWithItsStyles) {
  const TestBytes image = ImageHeader();
  ScriptReadFrom(kImage, image.bytes, 76, 52);

  const RichText text = Show(PTreeNodeKind::kProcess, kImage, "shell 000123 000456");

  EXPECT_THAT(Writes(), ElementsAre("RO 000123 0000004C 52\r"));
  EXPECT_THAT(
      text, ElementsAre(Heading("Process: shell"), Body(""), Body("Starting CPL:\t\t2"),
                        Body("Task ID:\t\t0A5C"), Body("Errors processing:\tEnabled"),
                        Body("Hardware interrupts:\tDisabled"), Body("Process switching:\tEnabled"),
                        Body("Messages processing:\tDisabled"), Body("Starting offset:\t\t0012345678"),
                        Body("Max. avail. memory:\t128 Kb"), Body("Max. avail. objects:\t300"),
                        Body("System stack size:\t4096 Bytes"), Number("Activation timer:\t2469.4 \xC2\xB5s"),
                        Body("System queue length:\t8"), Body("Regular queue length:\t16"),
                        Heading("Program stacks sizes", 9), Body("Stack for CPL=0:\t2 Kb"),
                        Body("Stack for CPL=1:\t1 Kb"), Body("Stack for CPL=2:\t1 Kb"),
                        Body("Stack for CPL=3:\t0 Kb"), Heading("Message tables", 9),
                        Body("Export table records:\t3"), Body("Import table records:\t2")));
}

TEST_F(ProcessViewTest, ProcessHeadingAndFailedRead) {
  const TestBytes image = ImageHeader();
  ScriptReadFrom(kImage, image.bytes, 76, 52);
  EXPECT_EQ(Show(PTreeNodeKind::kProcess, kImage, "nameless").front(), Heading("Process: "));
  EXPECT_TRUE(Show(PTreeNodeKind::kProcess, kImage, "shell 1").empty());  // no reply this time
}

// A PSO whose stack holds an X16 frame and, FrameLength + 16 bytes later, an
// X32 frame (CSR bit 27), which shows all 32 registers at the X32 positions.
class PsoTextTest : public ProcessViewTest {
 protected:
  PsoTextTest() : pso(0x100 + test::kX16Size + test::kX32Size) {
    test::PutHeader(pso, {.stackOffset = 0x100, .stackPointer = 600});
    test::PutFrame(pso, 0x100, test::kX16Size, 0x00F00000, test::kX16Size - 16);
    test::PutFrame(pso, 0x100 + 600, test::kX32Size, 0x08000000, test::kX32Size - 16, 0x1234);
    link.SetBlockSize(1024);
  }

  TestBytes pso;
};

TEST_F(PsoTextTest, HeaderAndEveryFrame) {
  ScriptLength(kPso, pso.bytes.size());
  ScriptPieces(kPso, pso.bytes, 1024);

  const RichText text = Show(PTreeNodeKind::kPso, kPso);

  ASSERT_EQ(text.size(), 1u + 8 + (4 + 16) + (4 + 32));
  EXPECT_THAT(
      std::vector<TextParagraph>(text.begin(), text.begin() + 14),
      ElementsAre(Heading("PSO Header information"), Number("Activation timer:\t932.0 \xC2\xB5s", true),
                  Body("Remained available memory:\t8 Kb", true),
                  Body("Remained available objects:\t77", true),
                  Body("Exported procedures table offset: 00000040h, count: 0", true),
                  Body("Imported procedures table offset: 00000040h, count: 0", true),
                  Body("System messages queue offset: 00000ABCh, length: 8, RPTR: 3, WPTR: 5", true),
                  Body("Regular messages queue offset: 00000DEFh, length: 16, RPTR: 9, WPTR: 9", true),
                  Body("Context stack offset: 00000100h length: 4096 pointer: 00000258h", true),
                  Heading("Context frame 0 X16 mode"),
                  Body("Context length: 584\t\t\tMessage parameter: C0FFEE01h", true),
                  Body("CSR: 00F00000h\t\t\tIP: 1040000010h", true),
                  Body("SP CPL0: 40000020[1840000018]\tSP CPL1: 40000030[2840000028]\t"
                       "SP CPL2: 40000040[3840000038]\tSP CPL3: 40000050[4840000048]",
                       true),
                  Body("00:\t800000D8400000D88000005840000058h\t40000158h\tD8400001D8h", true)));
  EXPECT_EQ(text[28].text, "15:\t8000015040000150800000D0400000D0h\t400001D0h\t5040000250h");
  EXPECT_EQ(text[29], Heading("Context frame 1 X32 mode"));
  EXPECT_EQ(text[30].text, "Context length: 968\t\t\tMessage parameter: 00001234h");
  EXPECT_EQ(text[33].text, "00:\t80000158400001588000005840000058h\t40000258h\t5840000358h");
  EXPECT_EQ(text[48].text, "15:\t800001D0400001D0800000D0400000D0h\t400002D0h\tD0400003D0h");
  EXPECT_EQ(text[49].text, "16:\t800001D8400001D8800000D8400000D8h\t400002D8h");
  EXPECT_EQ(text[64], Body("31:\t80000250400002508000015040000150h\t40000350h", true));
}

// A length past any PSO's is a lying reply: no piece is read.
TEST_F(PsoTextTest, LengthPastAnyPsoReadsNothing) {
  ScriptLength(kPso, kMaxPsoLength + 1);
  EXPECT_TRUE(Show(PTreeNodeKind::kPso, kPso).empty());
  EXPECT_THAT(Writes(), ElementsAre("GL " + Hex(kPso, 6) + "\r"));
}

// A failed piece ends the text where the bytes read end: frame 1's head was
// read, its registers were not.
TEST_F(PsoTextTest, FailedPieceEndsTheText) {
  ScriptLength(kPso, pso.bytes.size());
  ScriptReadFrom(kPso, pso.bytes, 0, 1024);

  const RichText text = Show(PTreeNodeKind::kPso, kPso);

  ASSERT_EQ(text.size(), 1u + 8 + 20 + 4);
  EXPECT_EQ(text[29], Heading("Context frame 1 X32 mode"));
  EXPECT_EQ(text.back().text.substr(0, 8), "SP CPL0:");
  EXPECT_TRUE(Show(PTreeNodeKind::kPso, kPso).empty());  // no length reply now
}

// Three export records: one in object record 0, an empty one, and one whose
// 58-byte name has no zero byte, in object record 1 (after a 3-unit record).
class ImageTablesTest : public ProcessViewTest {
 protected:
  ImageTablesTest() : image(800) {
    image.Put(112, 3, 2).Put(114, 2, 2);
    image.PutText(128, "alpha").Put(128 + 58, 0, 1).Put(128 + 59, 0x5D, 1).Put(128 + 60, 0x1234, 4);
    image.PutText(256, std::string(58, 'N'))
        .Put(256 + 58, 1, 1)
        .Put(256 + 59, 0x84, 1)
        .Put(256 + 60, 0xABCDEF, 4);
    image.PutText(320, "shell").PutText(320 + 64, "Op\xB5n\xE9");  // import 0; import 1 is empty
    image.PutText(576, "code0").Put(576 + 60, 0x456, 4).Put(576 + 64, 3, 4);
    image.PutText(672, "code1").Put(672 + 60, 0x789, 4).Put(672 + 64, 2, 4);
  }

  TestBytes image;
};

TEST_F(ImageTablesTest, ExportRecordsWithTheirObjects) {
  ScriptReadFrom(kImage, image.bytes, 112, 2);
  ScriptLength(kImage, 800);
  ScriptReadFrom(kImage, image.bytes, 128, 192);
  ScriptReadFrom(kImage, image.bytes, 112, 4);
  ScriptReadFrom(kImage, image.bytes, 640, 4);
  ScriptReadFrom(kImage, image.bytes, 576, 64);
  ScriptReadFrom(kImage, image.bytes, 672, 64);

  const RichText text = Show(PTreeNodeKind::kExportTable, 0);

  // The object-record chain is walked once for the whole table: one read of
  // the counts, one step to object record 1, then each record's head.
  EXPECT_THAT(Writes(),
              ElementsAre("RO 000123 00000070 2\r", "GL 000123\r", "RO 000123 00000080 192\r",
                          "RO 000123 00000070 4\r", "RO 000123 00000280 4\r", "RO 000123 00000240 64\r",
                          "RO 000123 000002A0 64\r"));
  EXPECT_EQ(text[0], Heading("Exported procedures"));
  EXPECT_EQ(text[1], Body(""));
  const std::vector<std::string> lines = Texts(text);
  EXPECT_THAT(
      std::vector<std::string>(lines.begin() + 2, lines.end()),
      ElementsAre("Regular message: alpha", "\tEntry PL: 1", "\tHardware interrupts: Enabled",
                  "\tProcess switching: Disabled", "\tMessage processing: Enabled",
                  "\tPL and TaskID extracted from code object", "\tObject name: code0",
                  "\tProcedure selector: 00000456h", "\tProcedure offset: 00001234h", "", "Empty entry",
                  "Procedure: " + std::string(58, 'N'), "\tEntry PL: 0", "\tHardware interrupts: Disabled",
                  "\tProcess switching: Disabled", "\tMessage processing: Disabled",
                  "\tPL and TaskID passed from caller", "\tObject name: code1",
                  "\tProcedure selector: 00000789h", "\tProcedure offset: 00ABCDEFh", ""));
  EXPECT_EQ(text.back(), Body(""));
}

TEST_F(ImageTablesTest, ImportRecords) {
  ScriptReadFrom(kImage, image.bytes, 112, 2);
  ScriptReadFrom(kImage, image.bytes, 114, 2);
  ScriptLength(kImage, 800);
  ScriptReadFrom(kImage, image.bytes, 320, 256);

  const RichText text = Show(PTreeNodeKind::kImportTable, 0);

  EXPECT_THAT(Writes(), ElementsAre("RO 000123 00000070 2\r", "RO 000123 00000072 2\r", "GL 000123\r",
                                    "RO 000123 00000140 256\r"));
  // Name bytes are Windows-1251: 0xB5 is the micro sign, 0xE9 Cyrillic short i.
  EXPECT_THAT(text, ElementsAre(Heading("Imported procedures"), Body(""),
                                Body("Process: shell\t\t\tEntry: Op\xC2\xB5n\xD0\xB9"), Body("Empty entry")));
}

TEST_F(ImageTablesTest, EmptyTablesAndFailedCountReads) {
  TestBytes none(128);
  struct Case {
    const char* name;
    PTreeNodeKind kind;
    bool answered;
    std::vector<std::string> lines;
  } cases[] = {
      {"no exports",
       PTreeNodeKind::kExportTable,
       true,
       {"Exported procedures", "", "Process has no exported procedures"}},
      {"no imports",
       PTreeNodeKind::kImportTable,
       true,
       {"Imported procedures", "", "Process has no import procedures"}},
      {"export count unread", PTreeNodeKind::kExportTable, false, {"Exported procedures", ""}},
      {"import count unread", PTreeNodeKind::kImportTable, false, {"Imported procedures", ""}},
  };
  for (const auto& c : cases) {
    if (c.answered) ScriptReadFrom(kImage, none.bytes, 112, 2);
    if (c.answered && c.kind == PTreeNodeKind::kImportTable) ScriptReadFrom(kImage, none.bytes, 114, 2);
    EXPECT_EQ(Texts(Show(c.kind, 0)), c.lines) << c.name;
  }
}

class DumpTest : public ProcessViewTest {
 protected:
  void ScriptObject(uint32_t length, uint32_t firstScreen) {
    object = test::Pattern(length);
    ScriptLength(0x77, length);
    ScriptLength(0x77, length);
    ScriptReadFrom(0x77, object, 0, firstScreen);
  }

  std::vector<uint8_t> object;
};

// 40 bytes fit the first screen of 3 lines: two full lines and one of 8,
// and a key release has nothing left to add.
TEST_F(DumpTest, SmallObjectFitsTheFirstScreen) {
  ScriptObject(40, 40);

  const RichText text = Show(PTreeNodeKind::kObject, 0x77, "Object 000077", 3);

  ASSERT_EQ(text.size(), 3u);
  EXPECT_EQ(text[0], Body("0000000000\t 00 07 0E 15 1C 23 2A 31 38 3F 46 4D 54 5B 62 69"));
  EXPECT_EQ(text[2], Body("0000000020\t E0 E7 EE F5 FC 03 0A 11"));
  EXPECT_EQ(view.dump().nextOffset, 40u);
  bridge.ClearRecord();
  EXPECT_EQ(view.PEditKeyUp(channel, 0), std::nullopt);
  EXPECT_TRUE(Writes().empty());
}

// A longer object gains one line per key release while the caret is in the
// last line, up to its last (short) line.
TEST_F(DumpTest, KeyReleasesExtendTheDump) {
  ScriptObject(70, 32);
  ASSERT_EQ(Show(PTreeNodeKind::kObject, 0x77, "Object 000077", 2).size(), 2u);
  ScriptReadFrom(0x77, object, 32, 16);
  ScriptReadFrom(0x77, object, 48, 16);
  ScriptReadFrom(0x77, object, 64, 6);
  bridge.ClearRecord();

  EXPECT_EQ(view.PEditKeyUp(channel, kDumpLineLength), std::nullopt);  // caret above the last line
  std::vector<std::string> added;
  for (int key = 0; key < 5; ++key) {
    if (const auto line = view.PEditKeyUp(channel, 0)) added.push_back(line->text);
  }

  EXPECT_THAT(Writes(),
              ElementsAre("RO 000077 00000020 16\r", "RO 000077 00000030 16\r", "RO 000077 00000040 6\r"));
  ASSERT_EQ(added.size(), 3u);
  EXPECT_EQ(added[0].substr(0, 14), "0000000020\t E0");
  EXPECT_EQ(added[2], "0000000040\t C0 C7 CE D5 DC E3");
}

// The dump extends only while PEdit shows it: a key release in another
// node's view reads nothing.
TEST_F(DumpTest, OtherViewsAreNotExtended) {
  ScriptObject(70, 16);
  Show(PTreeNodeKind::kObject, 0x77, "Object 000077", 1);
  Show(PTreeNodeKind::kImportTable, 0);
  bridge.ClearRecord();

  EXPECT_EQ(view.PEditKeyUp(channel, 0), std::nullopt);
  EXPECT_TRUE(Writes().empty());
  EXPECT_TRUE(Show(PTreeNodeKind::kObject, 0x77).empty());  // no length reply: nothing shown
}

}  // namespace
}  // namespace veltrane
