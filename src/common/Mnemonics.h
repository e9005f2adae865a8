#pragma once

#include <string>
#include <vector>

namespace veltrane {

// The keyboard letter of each caption of one menu, as an index into the
// caption, or -1 when no letter of it is free. The first letter of a word is
// preferred, the first word first, then any other letter or digit; no two
// captions of the menu share a letter (case does not count). Captions are
// given without '&' marks. Empty captions (separators) get -1.
std::vector<int> ChooseMnemonics(const std::vector<std::string>& captions);

// The caption with '&' before the chosen letter (and any '&' of its own
// doubled, so it still shows).
std::string WithMnemonic(const std::string& caption, int index);

// A caption as it shows: single '&' marks removed, "&&" kept as one '&'.
std::string WithoutMnemonic(const std::string& caption);

}  // namespace veltrane
