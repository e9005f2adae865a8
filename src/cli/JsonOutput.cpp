/*
 * Turns table cells held as text into JSON and prints JSON values as text. JsonRows builds one
 * object per row and passes each cell to JsonCell, which picks the JSON type by the column's form.
 * JsonText then writes out the finished value. Keys keep the order of the headings because the
 * JSON type is the ordered one.
 */
#include "cli/JsonOutput.h"

#include <charconv>
#include <cstdint>

namespace veltrane::cli {

Json JsonCell(const std::string& text, JsonForm form) {
  switch (form) {
    case JsonForm::kText:
      return text;
    case JsonForm::kNumber: {
      if (text.empty()) return nullptr;
      uint64_t value = 0;
      const char* end = text.data() + text.size();
      // The whole cell must be digits: "12h" stops at the h, so at is not end, and a number over
      // 64 bits gives an error; both stay text.
      if (const auto [at, error] = std::from_chars(text.data(), end, value);
          error == std::errc() && at == end) {
        return value;
      }
      // A cell that is not a plain integer keeps its text rather than
      // losing it: the data stays right, the type says it was not a number.
      return text;
    }
    case JsonForm::kHex:
      if (text.empty()) return nullptr;
      return text;
    case JsonForm::kYesNo:
      if (text == "Yes") return true;
      if (text == "No") return false;
      return text;
  }
  return text;
}

Json JsonRows(const std::vector<std::string>& headings, const std::vector<std::vector<std::string>>& rows,
              const std::vector<JsonForm>& forms) {
  Json array = Json::array();
  for (const auto& row : rows) {
    Json object = Json::object();
    for (size_t column = 0; column < headings.size(); ++column) {
      // A row shorter than the headings is filled up with empty cells; cells beyond the headings
      // are dropped.
      const std::string cell = column < row.size() ? row[column] : std::string();
      object[headings[column]] = JsonCell(cell, column < forms.size() ? forms[column] : JsonForm::kText);
    }
    array.push_back(std::move(object));
  }
  return array;
}

std::string JsonText(const Json& value, bool indented) {
  return value.dump(indented ? 2 : -1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace veltrane::cli
