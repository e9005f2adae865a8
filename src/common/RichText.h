#pragma once

#include <string>
#include <vector>

namespace veltrane {

// Text for a read-only rich text view: one paragraph per line, each with its
// own alignment, size and weight. Texts are UTF-8; "\t" is a tab stop.
enum class ParagraphAlignment { kLeft, kCenter };

struct TextParagraph {
  std::string text;
  bool bold = false;
  int pointSize = 9;
  ParagraphAlignment alignment = ParagraphAlignment::kLeft;
  // A line whose numbers the view shows with the locale's decimal separator;
  // the others (names, dumps) are shown as they are.
  bool localNumbers = false;

  bool operator==(const TextParagraph&) const = default;
};

using RichText = std::vector<TextParagraph>;

}  // namespace veltrane
