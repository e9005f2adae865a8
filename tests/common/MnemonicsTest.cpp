/*
 * Checks how a set of captions shares out its accelerator letters. ChooseMnemonics sees the whole
 * list at once, because a letter given to one caption is closed to the others, and returns an
 * index per caption; WithMnemonic turns that index into the marked text.
 */
#include <gtest/gtest.h>

#include <set>

#include "common/Mnemonics.h"

namespace veltrane {
namespace {

// Passes each chosen index on unchecked, so WithMnemonic has to cope with a caption that got no
// letter and return its text as it is.
std::vector<std::string> Marked(const std::vector<std::string>& captions) {
  const std::vector<int> letters = ChooseMnemonics(captions);
  std::vector<std::string> marked;
  for (size_t i = 0; i < captions.size(); ++i) marked.push_back(WithMnemonic(captions[i], letters[i]));
  return marked;
}

TEST(Mnemonics, WordStartsFirstThenAnyFreeLetterAndNoLetterTwice) {
  // The second "Run" finds R taken and moves to its next word start, w, which leaves P free for
  // "Pass".
  EXPECT_EQ(
      Marked({"Run process", "Create suspended", "Stop process", "Kill process", "Debug process",
              "Run with parameter", "", "Pass parameter to process"}),
      (std::vector<std::string>{"&Run process", "&Create suspended", "&Stop process", "&Kill process",
                                "&Debug process", "Run &with parameter", "", "&Pass parameter to process"}));
  // "refresh" has no other word start once R is gone, so it falls back to e, its next free letter.
  EXPECT_EQ(Marked({"Refresh interval : 10s", "refresh", "RRR", "..."}),
            (std::vector<std::string>{"&Refresh interval : 10s", "r&efresh", "RRR", "..."}))
      << "case does not count; a caption without a free letter keeps its text";
}

TEST(Mnemonics, EveryMenuOfTheToolGetsDistinctLettersAndShowsTheSameText) {
  const std::vector<std::string> captions = {"Pre-defined selectors...",
                                             "USB Device...",
                                             "Use binary raw data transfer",
                                             "Refresh interval : 1s",
                                             "Autorefresh",
                                             "Block size : 256 bytes",
                                             "Instruction sets",
                                             "Log console to file...",
                                             "Z & A"};
  const std::vector<int> letters = ChooseMnemonics(captions);
  std::set<char> used;
  for (size_t i = 0; i < captions.size(); ++i) {
    // A negative index means no letter was found; the test must end here, because the next line
    // uses the index to subscript the caption.
    ASSERT_GE(letters[i], 0) << captions[i];
    EXPECT_TRUE(used.insert(static_cast<char>(std::tolower(captions[i][letters[i]]))).second) << captions[i];
    // "Z & A" matters here: an ampersand that belongs to the caption must survive marking and
    // unmarking.
    EXPECT_EQ(WithoutMnemonic(WithMnemonic(captions[i], letters[i])), captions[i]);
  }
}

}  // namespace
}  // namespace veltrane
