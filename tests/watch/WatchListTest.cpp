/*
 * Checks that a watch list survives being saved, both as a section of an ini file and as a shared
 * text file, and that bad input in either leaves a usable list.
 */
#include <gtest/gtest.h>

#include "watch/WatchList.h"

namespace veltrane {
namespace {

TEST(WatchListTest, TheListComesBackFromItsSectionAndFromItsTextFile) {
  WatchList list;
  list.periodMs = 250;
  list.graphed = {0, 2};
  for (const char* text : {"01/17:8:f32=speed", "02/5:0:bits32:4-7", "01/FFFFFF:0:hex64=a,b"})
    list.entries.push_back(*ParseWatchEntry(text, "01").entry);

  IniFile file("unused.ini");
  file.LoadText("[Other]\nKey=1\n");
  WriteWatchList(file, list);
  IniFile again("unused.ini");
  again.LoadText(file.Text());
  EXPECT_EQ(ReadWatchList(again), list);
  EXPECT_EQ(again.GetInt("Other", "Key", 0), 1) << "other sections stay";

  std::vector<std::string> errors;
  // The comment and the blank line pass without an error, while the unknown type yields one that
  // quotes its line. The default core 03 would show up in the entries if their text had lost its
  // core.
  const std::string text = "# shared list\n\n" + WatchListText(list.entries) + "17:0:u24\r\n";
  EXPECT_EQ(ParseWatchListText(text, "03", &errors), list.entries);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].find("17:0:u24"), std::string::npos) << errors[0];
}

TEST(WatchListTest, AnEmptySectionGivesTheDefaultPeriodAndAWildOneIsKeptInRange) {
  IniFile file("unused.ini");
  file.LoadText("");
  EXPECT_EQ(ReadWatchList(file).periodMs, 500);
  // A period of 5 is raised to 100, and the unreadable entry is dropped although Count announces
  // it.
  file.LoadText("[Watch list]\nPeriod=5\nCount=1\nEntry1=nonsense\n");
  EXPECT_EQ(ReadWatchList(file).periodMs, 100);
  EXPECT_TRUE(ReadWatchList(file).entries.empty());
}

}  // namespace
}  // namespace veltrane
