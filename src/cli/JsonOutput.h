#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace veltrane::cli {

using Json = nlohmann::ordered_json;

// How a cell the windows show as text goes into --json output. Hex stays a
// string in the windows' form (leading zeros and a trailing h kept), so that
// a script compares it with what the windows show; docs/json.md says which
// keys are hex.
enum class JsonForm {
  kText,    // a string as shown
  kNumber,  // a decimal cell as a JSON number
  kHex,     // a string of hex digits
  kYesNo,   // "Yes" or "No" as a JSON boolean
};

// One cell. An empty cell of a number or hex column is null (the column does
// not apply to the row, as a blank cell in the grid).
Json JsonCell(const std::string& text, JsonForm form);

// Rows as an array of objects keyed by the headings; `forms` runs parallel
// to the headings, and a heading without a form is text.
Json JsonRows(const std::vector<std::string>& headings, const std::vector<std::vector<std::string>>& rows,
              const std::vector<JsonForm>& forms);

// The text of a JSON value as the command line prints it: indented, and a
// byte that is no UTF-8 replaced rather than failing the command.
std::string JsonText(const Json& value, bool indented = true);

}  // namespace veltrane::cli
