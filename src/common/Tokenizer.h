#pragma once

#include <string>
#include <string_view>

namespace veltrane {

// The tokenizer of instruction set descriptions and process list records.
// A delimiter (0x00-0x2F, ':', ';', '=', '[', ']', '{', '}') is a token of
// its own; any run of other characters, 0x7F and above included, is a word.
bool IsTokenDelimiter(char c);

// Removes leading blanks and tabs from `text`, then takes one token off its
// front and returns it; an empty (or blank) text yields an empty token.
std::string NextToken(std::string_view& text);

// Removes leading blanks and tabs and nothing else.
void SkipBlanks(std::string_view& text);

}  // namespace veltrane
