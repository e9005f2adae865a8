/*
 * Chooses a keyboard letter for each caption of a menu and adds or removes the '&' marks. The
 * choice is greedy in caption order, so an earlier caption keeps its letter even if a later one
 * then finds none.
 */
#include "common/Mnemonics.h"

#include <array>
#include <cctype>

namespace veltrane {

namespace {

bool Usable(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

// The unsigned char cast keeps the result within 0 to 255, so it can index `taken`.
int Key(char c) { return std::tolower(static_cast<unsigned char>(c)); }

// The positions worth trying, best first: word starts, then the rest.
std::vector<int> Candidates(const std::string& caption) {
  std::vector<int> starts;
  std::vector<int> others;
  for (size_t i = 0; i < caption.size(); ++i) {
    if (!Usable(caption[i])) continue;
    const bool wordStart = i == 0 || !Usable(caption[i - 1]);
    (wordStart ? starts : others).push_back(static_cast<int>(i));
  }
  starts.insert(starts.end(), others.begin(), others.end());
  return starts;
}

}  // namespace

std::vector<int> ChooseMnemonics(const std::vector<std::string>& captions) {
  std::array<bool, 256> taken{};
  std::vector<int> chosen(captions.size(), -1);
  for (size_t i = 0; i < captions.size(); ++i) {
    // After "Open" has taken O, "Options" falls back to its p, index 1.
    for (int at : Candidates(captions[i])) {
      const int key = Key(captions[i][static_cast<size_t>(at)]);
      if (taken[static_cast<size_t>(key)]) continue;
      taken[static_cast<size_t>(key)] = true;
      chosen[i] = at;
      break;
    }
  }
  return chosen;
}

std::string WithMnemonic(const std::string& caption, int index) {
  std::string out;
  for (size_t i = 0; i < caption.size(); ++i) {
    // An index of -1 matches no position, so such a caption gets no mark.
    if (static_cast<int>(i) == index) out.push_back('&');
    if (caption[i] == '&') out.push_back('&');
    out.push_back(caption[i]);
  }
  return out;
}

std::string WithoutMnemonic(const std::string& caption) {
  std::string out;
  for (size_t i = 0; i < caption.size(); ++i) {
    // A lone '&' is dropped, also at the very end; of a pair, one is kept.
    if (caption[i] != '&') {
      out.push_back(caption[i]);
    } else if (i + 1 < caption.size() && caption[i + 1] == '&') {
      out.push_back('&');
      ++i;
    }
  }
  return out;
}

}  // namespace veltrane
