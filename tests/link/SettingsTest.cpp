/*
 * Checks the settings file at two levels: IniFile, which keeps text line by line and edits single
 * values in place, and the functions that turn its keys into settings structs and back. A typical
 * test writes a file or loads text, reads a struct, changes it, writes it into the same IniFile
 * and saves. Set calls change only the text in memory, so a test that checks the disk saves first
 * and then reads the file or loads it again. Names match without regard to case, and bad values
 * give defaults or limits, not errors.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "link/Settings.h"

namespace veltrane {
namespace {

class SettingsTest : public ::testing::Test {
 protected:
  // The folder is made but no file is written, so a test that writes nothing itself starts from a
  // missing file.
  SettingsTest() {
    dir = std::filesystem::temp_directory_path() /
          ("veltrane-settings-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir);
    path = (dir / kSettingsFileName).string();
  }
  ~SettingsTest() override { std::filesystem::remove_all(dir); }

  // The temporary stream closes at the end of the statement, so the text is on disk before a
  // following Load. Each call replaces the former content.
  void WriteFile(const std::string& text) { std::ofstream(path) << text; }
  std::string ReadFile() {
    std::stringstream s;
    s << std::ifstream(path).rdbuf();
    return s.str();
  }

  std::filesystem::path dir;
  std::string path;
  // Passed to ReadMainSettings as the window position to return when the file holds none.
  const WindowPosition designed{10, 20, 800, 600, false};
};

TEST_F(SettingsTest, DefaultsWithoutAFile) {
  IniFile file(path);
  file.Load();
  const MainSettings s = ReadMainSettings(file, designed);
  EXPECT_EQ(s.device, "");
  EXPECT_FALSE(s.rawData);
  EXPECT_EQ(s.refreshInterval, 1);
  EXPECT_EQ(s.blockSize, 256);
  const SystemSelectors& sel = s.selectors;
  // Gathering the selectors in a vector compares all nine at once, in the order the members are
  // listed here.
  EXPECT_EQ((std::vector<uint32_t>{sel.systemPso, sel.processTable, sel.descriptorTable, sel.breakpointLog,
                                   sel.errorLog, sel.systemRegisters, sel.flashControlRegisters,
                                   sel.flashDataArray, sel.flashWriteBuffer}),
            (std::vector<uint32_t>{8, 10, 11, 14, 15, 3, 16, 17, 18}));
  EXPECT_TRUE(s.instructionSets.empty());
  EXPECT_EQ(s.position.width, 800);
  EXPECT_EQ(s.position.left, 10);
  const PMonSettings p = ReadPMonSettings(file);
  EXPECT_EQ(p.refresh, 1);
  // Entries count from 0 but keys from 1, so this is the last entry, read from "Accumulation 255".
  EXPECT_EQ(p.entries[254].accumulation, 10000);
}

TEST_F(SettingsTest, TextInMemoryReadsAndWritesAsTheFileDoes) {
  // The first line ends in CR LF, the others in LF and the last in nothing, so the test can tell a
  // kept ending from one that was made uniform.
  const std::string text = "; note\r\n[Settings]\nBlock size=512\n\n[Other]\nkey = value";
  WriteFile(text);
  IniFile fromFile(path);
  fromFile.Load();
  IniFile fromText("");
  fromText.LoadText(text);
  EXPECT_EQ(fromText.GetInt("settings", "block size", 0), 512);
  EXPECT_EQ(fromText.Text(), fromFile.Text());
  // Only the in-memory copy is changed, and only after the two texts were compared. The file's
  // copy is then saved as loaded, to compare Text with the bytes on disk.
  fromText.SetInt("Settings", "Block size", 64);
  ASSERT_TRUE(fromFile.Save());
  EXPECT_EQ(ReadFile(), fromFile.Text()) << "Text is what Save writes";
  EXPECT_EQ(fromText.Text(), "; note\r\n[Settings]\nBlock size=64\n\n[Other]\nkey = value\r\n")
      << "each line keeps its ending; the last one, which had none, gets the first line's";
}

TEST_F(SettingsTest, EveryKeyRoundTripsAndOtherSectionsStay) {
  // Neither section belongs to the main settings, so both must survive WriteMainSettings
  // untouched.
  WriteFile("[Mine]\nkeep me=yes\n[Performance monitor]\nRefresh=4\nAccumulation 7=55\n");
  MainSettings s;
  s.device = "FT123 ABC";
  s.rawData = true;
  s.refreshInterval = 10;
  s.blockSize = 32768;
  s.selectors.systemPso = 0x123456;
  s.selectors.flashWriteBuffer = 99;
  s.instructionSets = {"/isa/x16.txt", "C:\\isa\\x32 set.txt"};
  s.position = {5, 6, 1024, 700, true};
  {
    // Writing happens in a scope of its own, and the checks use a second object that knows only
    // what reached the disk.
    IniFile file(path);
    file.Load();
    WriteMainSettings(file, s);
    ASSERT_TRUE(file.Save());
  }
  IniFile file(path);
  file.Load();
  const MainSettings r = ReadMainSettings(file, designed);
  EXPECT_EQ(r.device, s.device);
  EXPECT_TRUE(r.rawData);
  EXPECT_EQ(r.refreshInterval, 10);
  EXPECT_EQ(r.blockSize, 32768);
  EXPECT_EQ(r.selectors.systemPso, 0x123456u);
  EXPECT_EQ(r.selectors.flashWriteBuffer, 99u);
  EXPECT_EQ(r.instructionSets, s.instructionSets);
  EXPECT_EQ(r.position.left, 5);
  EXPECT_EQ(r.position.height, 700);
  EXPECT_TRUE(r.position.maximized);
  EXPECT_EQ(file.GetText("Mine", "keep me", ""), "yes");
  const PMonSettings p = ReadPMonSettings(file);
  EXPECT_EQ(p.refresh, 4);
  EXPECT_EQ(p.entries[6].accumulation, 55);

  // Keys are written as a person reads them, blanks kept, all 32 SET keys present.
  const std::string text = ReadFile();
  EXPECT_NE(text.find("RAW Data=1"), std::string::npos);
  // Numbers are written in decimal: 0x123456 is 1193046.
  EXPECT_NE(text.find("System PSO=1193046"), std::string::npos);
  // Only SET0 and SET1 have paths here; the remaining keys are written with empty values.
  EXPECT_NE(text.find("SET31="), std::string::npos);
  EXPECT_NE(text.find("[USB section]"), std::string::npos);
}

// The monitor's keys are found as the getters find any key: any case, the
// first of a repeated name, and only the numbers the tool writes.
TEST(PMonSettingsNames, KeysAreMatchedAsEveryOtherKeyIs) {
  IniFile file("");
  // Key number n goes to entry n - 1, for n from 1 to 255. So "State mask 255" sets entry 254,
  // while 0 and 256 have no entry. "Accumulation 03" is not a name the tool writes and is passed
  // over, and entry 2 keeps the 70 of the first "ACCUMULATION 3".
  file.LoadText(
      "[Performance monitor]\nACCUMULATION 3=70\naccumulation 3=80\nAccumulation 03=90\n"
      "Accumulation 256=5\nAccumulation 0=5\nState mask 255=7\nProcess switch time 2=1\n"
      "Code selector 4=x\nAccumulation 5= 33 \n[Other]\nAccumulation 6=44\n");
  const PMonSettings p = ReadPMonSettings(file);
  // A default object supplies the expected values for the keys that must be ignored, so the test
  // does not repeat those numbers.
  const PMonSettings defaults;
  EXPECT_EQ(p.entries[2].accumulation, 70) << "any case; the first of a repeated name";
  EXPECT_EQ(p.entries[254].stateMask, 7u);
  EXPECT_TRUE(p.entries[1].processSwitchTime);
  EXPECT_EQ(p.entries[3].codeSelector, defaults.entries[3].codeSelector) << "not a number";
  EXPECT_EQ(p.entries[4].accumulation, 33) << "blanks around the value";
  EXPECT_EQ(p.entries[5].accumulation, defaults.entries[5].accumulation) << "another section";
  EXPECT_EQ(p.entries[0].accumulation, defaults.entries[0].accumulation) << "no entry 0";
}

TEST_F(SettingsTest, WhatAPersonWroteStaysAsTheyWroteIt) {
  const std::string edited =
      "; my two bridges\r\n[USB section]\r\nDevice = FT-OLD\r\n\r\n; the other one: FT-B\r\n"
      "[transfer]\r\nRAW Data=0\r\n\r\n; trailing note\r\n";
  WriteFile(edited);
  IniFile file(path);
  file.Load();
  EXPECT_EQ(file.GetText("USB section", "device", ""), "FT-OLD")
      << "names match without case, blanks trimmed";
  file.SetText("USB section", "Device", "FT-NEW");
  // The section header stays "[transfer]" as the file spelled it, though this call asks for
  // "Transfer". A rewritten line loses the blanks around its equals sign.
  file.SetBool("Transfer", "RAW Data", true);
  // A new key goes right after the last key of its section, before the blank line and the trailing
  // note, so the note keeps its place at the end.
  file.SetInt("Transfer", "Block size", 512);
  // No such section exists yet, so it is added at the end of the file after two blank lines.
  file.SetText("Position", "Left", "5");
  ASSERT_TRUE(file.Save());
  EXPECT_EQ(ReadFile(),
            "; my two bridges\r\n[USB section]\r\nDevice=FT-NEW\r\n\r\n; the other one: FT-B\r\n"
            "[transfer]\r\nRAW Data=1\r\nBlock size=512\r\n\r\n; trailing note\r\n\r\n\r\n[Position]\r\n"
            "Left=5\r\n")
      << "a CR LF file stays CR LF, in the lines rewritten and the lines added";
}

// Editors on some systems start a UTF-8 file with a byte order mark; the
// first section is still found, and the mark is written back.
TEST_F(SettingsTest, AByteOrderMarkKeepsTheFirstSectionAndIsKept) {
  const std::string bom = "\xEF\xBB\xBF";
  WriteFile(bom + "[USB section]\nDevice=FT-BOM\n[Settings]\nBlock size=512\n");
  IniFile file(path);
  // The mark must not count as part of the first line. Otherwise "[USB section]" would not be seen
  // as a header, its device would read as empty, and writing would add a second section of that
  // name.
  ASSERT_TRUE(file.Load().ok());
  MainSettings s = ReadMainSettings(file, designed);
  EXPECT_EQ(s.device, "FT-BOM");
  s.device = "FT-NEXT";
  WriteMainSettings(file, s);
  ASSERT_TRUE(file.Save());
  const std::string text = ReadFile();
  EXPECT_TRUE(text.starts_with(bom + "[USB section]\nDevice=FT-NEXT\n[Settings]\n")) << text;
  EXPECT_EQ(text.find("[USB section]"), text.rfind("[USB section]")) << "one USB section, not two";
}

// A settings file that cannot be read is told apart from one that is not
// there yet: the caller must not write its defaults over the user's file.
TEST_F(SettingsTest, AFileThatCannotBeReadSaysWhyAndAMissingOneReadsEmpty) {
  IniFile missing((dir / "none.ini").string());
  // A missing file is the normal state before the first save, so loading it succeeds and leaves
  // the settings empty.
  EXPECT_TRUE(missing.Load().ok());
  std::filesystem::create_directory(dir / "folder.ini");
  IniFile folder((dir / "folder.ini").string());
  // Opening a folder for reading works, but the read itself fails with EISDIR. That is why the
  // outcome is a failed read and not a failed open.
  const FileRead read = folder.Load();
  EXPECT_EQ(read.outcome, FileRead::Outcome::kReadFailed);
  EXPECT_EQ(read.Reason(), std::strerror(EISDIR));
  EXPECT_EQ(ReadMainSettings(folder, designed).blockSize, 256) << "the defaults";
  WriteFile("[Settings]\nBlock size=64\n");
  // Here a regular file stands where a folder is needed, so the open fails. This is reported as a
  // failure, unlike a file that is merely missing.
  IniFile through((std::filesystem::path(path) / "x.ini").string());
  EXPECT_EQ(through.Load().outcome, FileRead::Outcome::kNotOpened) << "a path through a file";
}

TEST_F(SettingsTest, ANewFileHasItsSectionsApartByTwoBlankLines) {
  IniFile file(path);
  file.Load();
  // The first section starts at the very top; the two blank lines come only between sections. The
  // second key of [Settings] joins the existing section without any.
  file.SetText("USB section", "Device", "X");
  file.SetInt("Settings", "Block size", 256);
  file.SetInt("Settings", "Refresh interval", 1);
  ASSERT_TRUE(file.Save());
  EXPECT_EQ(ReadFile(), "[USB section]\nDevice=X\n\n\n[Settings]\nBlock size=256\nRefresh interval=1\n");
}

TEST_F(SettingsTest, InstructionSetsStopAtTheFirstGap) {
  WriteFile("[Instruction sets]\nSET0=a.isa\nSET1=\nSET2=c.isa\n");
  IniFile file(path);
  file.Load();
  MainSettings s = ReadMainSettings(file, designed);
  EXPECT_EQ(s.instructionSets, std::vector<std::string>{"a.isa"});
  // The one path that was read goes back to SET0 and every later key is emptied, so c.isa behind
  // the gap is gone for good after a save.
  WriteMainSettings(file, s);
  // The "?" default tells a key that is present but empty from one that is absent.
  EXPECT_EQ(file.GetText("Instruction sets", "SET2", "?"), "");
  EXPECT_EQ(file.GetText("Instruction sets", "SET1", "?"), "");
}

// A block size above the largest is the largest, however many digits it has.
TEST_F(SettingsTest, OutOfRangeValuesFallBackOrClampAndNonZeroIsTrue) {
  struct Case {
    const char* interval;
    const char* block;
    int expectedInterval;
    int expectedBlock;
  } cases[] = {{"0", "0", 1, 256},
               {"61", "32769", 1, 32768},
               {"60", "32768", 60, 32768},
               {"x", "-1", 1, 256},
               {"1", "99999999999999999999", 1, 32768},
               {"1", "-99999999999999999999", 1, 256},
               {"1", "12x", 1, 256}};
  for (const auto& c : cases) {
    // RAW Data is 7 in every row, to show that any number but zero reads as true.
    WriteFile(std::string("[Settings]\nRefresh interval=") + c.interval + "\nBlock size=" + c.block +
              "\n[Transfer]\nRAW Data=7\n");
    IniFile file(path);
    file.Load();
    const MainSettings s = ReadMainSettings(file, designed);
    EXPECT_EQ(s.refreshInterval, c.expectedInterval) << c.interval;
    EXPECT_EQ(s.blockSize, c.expectedBlock) << c.block;
    EXPECT_TRUE(s.rawData);
  }
}

TEST_F(SettingsTest, PerformanceMonitorKeysRoundTripInTheirOrder) {
  PMonSettings p;
  p.stayOnTop = true;
  p.refresh = 3;
  // The members in order are accumulation, process switch time and state mask, followed by two
  // selectors.
  p.entries[0] = {500, true, 0x1FF, 0x123, 0x456};
  p.entries[254].codeSelector = 77;
  IniFile file(path);
  WritePMonSettings(file, p);
  ASSERT_TRUE(file.Save());
  const std::string text = ReadFile();
  // Keys are grouped by entry, not by kind: all five of entry 1 come before the first of entry 2.
  // The offsets in the text prove it, since a key found earlier stands earlier in the file.
  const size_t first = text.find("Accumulation 1=500");
  ASSERT_NE(first, std::string::npos);
  EXPECT_LT(first, text.find("Process switch time 1=1"));
  EXPECT_LT(text.find("Code selector 1="), text.find("Accumulation 2="));
  EXPECT_EQ(text.find("Accumulation 256"), std::string::npos);
  IniFile back(path);
  back.Load();
  const PMonSettings r = ReadPMonSettings(back);
  EXPECT_TRUE(r.stayOnTop);
  EXPECT_EQ(r.entries[0].stateMask, 0x1FFu);
  EXPECT_TRUE(r.entries[0].processSwitchTime);
  EXPECT_EQ(r.entries[254].codeSelector, 77u);
}

// A value rewritten longer and shorter, over and over, stays in its own line
// with the key as the file spelled it and its own line ending, and the lines
// around it stay as read.
TEST(IniFileRewrites, AValueRewrittenAnyLengthKeepsItsLineAndItsNeighbours) {
  IniFile file("");
  file.LoadText("[A]\n  Mixed Key = old \r\nnext=2\n[B]\nfrom=copied value\n");
  // Three hundred characters followed by one, eight and none make the line grow and shrink in each
  // round, so a mistake in moving the text after it would show in the neighbours.
  const std::string longValue(300, 'v');
  for (int round = 0; round < 100; ++round) {
    for (const std::string& value : {longValue, std::string("s"), std::string(" padded "), std::string()}) {
      file.SetText("a", "mixed key", value);
      // The indent and the blanks around the equals sign go with the first rewrite, while the
      // spelling "Mixed Key" stays. The value " padded " is stored with its blanks, and it is the
      // getter that trims them.
      ASSERT_EQ(file.Text(), "[A]\nMixed Key=" + value + "\r\nnext=2\n[B]\nfrom=copied value\n");
      ASSERT_EQ(file.GetText("A", "MIXED KEY", "?"), value == " padded " ? "padded" : value);
    }
  }
  // A name and value ForEachKey handed out point into the file's own text.
  std::string_view name, value;
  file.ForEachKey("B", [&](std::string_view n, std::string_view v) { name = n, value = v; });
  // The new line in [A] shifts the text of [B], which name and value still point into. The result
  // is right only if SetText takes their characters before it moves anything.
  file.SetText("A", name, value);
  EXPECT_EQ(file.Text(), "[A]\nMixed Key=\r\nnext=2\nfrom=copied value\n[B]\nfrom=copied value\n");
}

}  // namespace
}  // namespace veltrane

namespace veltrane {
namespace {

TEST_F(SettingsTest, LayoutAndConsoleLogKeepSectionsOfTheirOwn) {
  WriteFile(
      "[Position]\nLeft=5\n[Window layout]\nA=1,-2,3,4\nB=1,2\nC=1,x,3,4\nD=\nE= 7 , 8 \nF=1,2,3,4,5\n");
  IniFile file(path);
  file.Load();
  struct Case {
    const char* key;
    size_t count;
    std::vector<int> expected;
  };
  // A list counts only if it holds exactly the number of values asked for and each is a whole
  // number. Otherwise the result is empty and never partial: "1,2" asked for four gives nothing,
  // just as five values do.
  const Case cases[] = {
      {"A", 4, {1, -2, 3, 4}}, {"B", 4, {}}, {"C", 4, {}}, {"D", 2, {}},
      {"E", 2, {7, 8}},        {"F", 4, {}}, {"Z", 2, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadLayoutValues(file, c.key, c.count), c.expected) << c.key;

  WriteLayoutValues(file, "TMainForm.Splitter1", {480, 175});
  WriteConsoleLogSettings(file, {true, "C:\\logs\\console.log"});
  ASSERT_TRUE(file.Save());
  // Loading the same object again replaces its text with what was saved, so the checks below see
  // values that went through the disk.
  file.Load();
  EXPECT_EQ(ReadLayoutValues(file, "TMainForm.Splitter1", 2), (std::vector<int>{480, 175}));
  const ConsoleLogSettings log = ReadConsoleLogSettings(file);
  EXPECT_TRUE(log.enabled);
  EXPECT_EQ(log.file, "C:\\logs\\console.log");
  EXPECT_EQ(file.GetInt("Position", "Left", 0), 5);
  EXPECT_FALSE(file.Has("Position", "TMainForm.Splitter1"));
  // This object was never loaded, so it reads as an empty file.
  EXPECT_FALSE(ReadConsoleLogSettings(IniFile("missing")).enabled) << "off by default";
}

TEST_F(SettingsTest, EachScreenSizeReadsTheLayoutSavedOnItBeforeAnyOther) {
  IniFile file(path);
  file.LoadText(
      "[Window layout]\nPSOForm=5,5,1360,780\nDebugForm@1600x1000=1,2,1300,700\n"
      "DebugForm@1920x1080=3,4,1400,800\nDebugForm@800x600=bad\n");
  // A layout is kept under the window's key, an @ and the screen size, so this adds
  // DebugForm@1024x700 and leaves the lines of other sizes as they are.
  WriteScreenLayout(file, "DebugForm", "1024x700", {0, 0, 1000, 650});
  WriteScreenLayout(file, "PSOForm", "1024x700", {0, 0, 1020, 690});
  struct Case {
    const char* key;
    const char* screen;
    std::vector<int> expected;
    const char* why;
  };
  // The search goes from the exact size to the plain key without a size, and then to a layout
  // saved on another size. So PSOForm on 1600x1000 gets the plain 5,5,1360,780 and not the one
  // just saved for 1024x700, while DebugForm, which has no plain key, gets its latest readable
  // one.
  const Case cases[] = {
      {"DebugForm", "1600x1000", {1, 2, 1300, 700}, "a small screen's run leaves the large one's alone"},
      {"DebugForm", "1024x700", {0, 0, 1000, 650}, "its own"},
      {"debugform", "1920X1080", {3, 4, 1400, 800}, "keys match without regard to case"},
      {"DebugForm",
       "640x480",
       {0, 0, 1000, 650},
       "a new size takes the last saved; an unreadable one is passed"},
      {"PSOForm", "1600x1000", {5, 5, 1360, 780}, "one kept before sizes were told apart"},
      {"PSOForm", "1024x700", {0, 0, 1020, 690}, "its own over the old one"},
      {"PMonForm", "1024x700", {}, "none"},
  };
  for (const Case& c : cases) EXPECT_EQ(ReadScreenLayout(file, c.key, c.screen, 4), c.expected) << c.why;
  EXPECT_EQ(file.GetText("Window layout", "PSOForm", ""), "5,5,1360,780") << "the old key is not replaced";
}

TEST(BreakpointPassLimitTest, IsReadWithinItsRangeAndDefaultsToTwenty) {
  const struct {
    const char* text;
    // Numbers are held between 1 and 1000, so 0 gives 1 and 5000 gives 1000. Only a missing value
    // or one that is not a number gives 20.
    int limit;
  } cases[] = {{"", 20},
               {"[Debugger]\nPass limit=5\n", 5},
               {"[Debugger]\nPass limit=0\n", 1},
               {"[Debugger]\nPass limit=5000\n", 1000},
               {"[Debugger]\nPass limit=fast\n", 20}};
  for (const auto& c : cases) {
    IniFile file("unused");
    file.LoadText(c.text);
    EXPECT_EQ(ReadBreakpointPassLimit(file), c.limit) << c.text;
  }
}

}  // namespace
}  // namespace veltrane
