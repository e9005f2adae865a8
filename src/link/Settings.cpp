#include "link/Settings.h"

#include <algorithm>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>

#include "link/HexText.h"

namespace veltrane {

namespace {

// SimpleIni wrote two blank lines between sections; new sections keep that look.
constexpr int kBlankLinesBeforeSection = 2;

std::string_view Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// The section a "[name]" line opens; none for any other line.
std::optional<std::string_view> SectionOf(std::string_view line) {
  line = Trim(line);
  if (line.size() < 2 || line.front() != '[') return std::nullopt;
  const size_t close = line.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  return Trim(line.substr(1, close - 1));
}

bool IsComment(std::string_view line) {
  line = Trim(line);
  return !line.empty() && (line.front() == ';' || line.front() == '#');
}

}  // namespace

IniFile::IniFile(std::string path) : path_(std::move(path)) {}

void IniFile::Load() {
  std::ifstream in(path_, std::ios::binary);
  Read(in);
}

void IniFile::LoadText(const std::string& text) {
  std::istringstream in(text);
  Read(in);
}

void IniFile::Read(std::istream& in) {
  lines_.clear();
  std::string line;
  while (std::getline(in, line)) lines_.push_back(line);
  Parse();
}

std::string IniFile::Text() const {
  std::string text;
  for (const std::string& line : lines_) text += line + '\n';
  return text;
}

namespace {
std::string IndexKey(const std::string& section, const std::string& name) { return section + '\n' + name; }

// The index key of a section and key as the callers spell them, built in
// `key` so that a lookup allocates nothing once the buffer is grown.
void LowerIndexKey(std::string_view section, std::string_view name, std::string& key) {
  key.assign(section);
  key += '\n';
  key += name;
  for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}
}  // namespace

void IniFile::Parse() {
  entries_.clear();
  index_.clear();
  lastHeader_.clear();
  lastKey_.clear();
  std::string section;
  for (Line line = lines_.begin(); line != lines_.end(); ++line) {
    if (const auto opened = SectionOf(*line)) {
      section = Lower(*opened);
      lastHeader_[section] = line;
      continue;
    }
    const size_t equals = line->find('=');
    if (IsComment(*line) || equals == std::string::npos) continue;
    const std::string_view key = Trim(std::string_view(*line).substr(0, equals));
    if (key.empty()) continue;
    AddEntry(line, section, key, Trim(std::string_view(*line).substr(equals + 1)));
  }
}

void IniFile::AddEntry(Line line, std::string section, std::string_view key, std::string_view value) {
  Entry entry{line, std::move(section), Lower(key), std::string(key), std::string(value)};
  index_.emplace(IndexKey(entry.section, entry.name), entries_.size());
  lastKey_[entry.section] = line;
  entries_.push_back(std::move(entry));
}

bool IniFile::Save() {
  std::ofstream out(path_, std::ios::binary | std::ios::trunc);
  out << Text();
  out.flush();
  return static_cast<bool>(out);
}

const IniFile::Entry* IniFile::Find(std::string_view section, std::string_view key) const {
  LowerIndexKey(section, key, probe_);
  const auto found = index_.find(probe_);
  return found == index_.end() ? nullptr : &entries_[found->second];
}

bool IniFile::Has(std::string_view section, std::string_view key) const {
  return Find(section, key) != nullptr;
}

std::string IniFile::GetText(std::string_view section, std::string_view key,
                             const std::string& fallback) const {
  const Entry* entry = Find(section, key);
  return entry ? entry->value : fallback;
}

int64_t IniFile::GetInt(std::string_view section, std::string_view key, int64_t fallback) const {
  const Entry* entry = Find(section, key);
  int64_t value = 0;
  return entry != nullptr && ParseDecimal(entry->value, value) ? value : fallback;
}

bool IniFile::GetBool(std::string_view section, std::string_view key, bool fallback) const {
  return GetInt(section, key, fallback ? 1 : 0) != 0;
}

void IniFile::SetText(const std::string& section, const std::string& key, const std::string& value) {
  if (const Entry* found = Find(section, key)) {
    Entry& entry = entries_[static_cast<size_t>(found - entries_.data())];
    *entry.line = entry.key + "=" + value;
    entry.value = std::string(Trim(value));
    return;
  }
  // After the section's last key, or right below its header when it has none.
  const std::string lower = Lower(section);
  Line after;
  if (const auto lastKey = lastKey_.find(lower); lastKey != lastKey_.end()) {
    after = lastKey->second;
  } else if (const auto header = lastHeader_.find(lower); header != lastHeader_.end()) {
    after = header->second;
  } else {
    if (!lines_.empty()) lines_.insert(lines_.end(), kBlankLinesBeforeSection, std::string());
    after = lines_.insert(lines_.end(), "[" + section + "]");
    lastHeader_[lower] = after;
  }
  const Line line = lines_.insert(std::next(after), key + "=" + value);
  AddEntry(line, lower, key, Trim(value));
}

void IniFile::SetInt(const std::string& section, const std::string& key, int64_t value) {
  SetText(section, key, std::to_string(value));
}

void IniFile::SetBool(const std::string& section, const std::string& key, bool value) {
  SetText(section, key, value ? "1" : "0");
}

namespace {

constexpr const char* kUsbSection = "USB section";
constexpr const char* kTransferSection = "Transfer";
constexpr const char* kSettingsSection = "Settings";
constexpr const char* kSelectorsSection = "Selectors";
constexpr const char* kInstructionSetsSection = "Instruction sets";
constexpr const char* kPositionSection = "Position";
constexpr const char* kPMonSection = "Performance monitor";
constexpr const char* kConsoleLogSection = "Console log";
constexpr const char* kLayoutSection = "Window layout";

struct PositionKey {
  const char* key;
  int WindowPosition::*field;
};

constexpr PositionKey kPositionKeys[] = {
    {"Left", &WindowPosition::left},
    {"Top", &WindowPosition::top},
    {"Width", &WindowPosition::width},
    {"Height", &WindowPosition::height},
};

int InRangeOr(int64_t value, int low, int high, int fallback) {
  return value >= low && value <= high ? static_cast<int>(value) : fallback;
}

std::string SetKey(int n) { return "SET" + std::to_string(n); }

}  // namespace

MainSettings ReadMainSettings(const IniFile& file, const WindowPosition& designed) {
  MainSettings s;
  s.device = file.GetText(kUsbSection, "Device", "");
  s.rawData = file.GetBool(kTransferSection, "RAW Data", false);
  s.refreshInterval = InRangeOr(file.GetInt(kSettingsSection, "Refresh interval", 1), 1, 60, 1);
  s.blockSize = InRangeOr(file.GetInt(kSettingsSection, "Block size", 256), 1, 32768, 256);
  for (const auto& [key, field] : kSystemSelectorKeys) {
    s.selectors.*field = static_cast<uint32_t>(file.GetInt(kSelectorsSection, key, s.selectors.*field));
  }
  for (int n = 0; n < kInstructionSetSlots; ++n) {
    std::string name = file.GetText(kInstructionSetsSection, SetKey(n), "");
    if (name.empty()) break;
    s.instructionSets.push_back(std::move(name));
  }
  s.position = designed;
  for (const auto& [key, field] : kPositionKeys) {
    s.position.*field = static_cast<int>(file.GetInt(kPositionSection, key, designed.*field));
  }
  s.position.maximized = file.GetBool(kPositionSection, "Maximized", false);
  return s;
}

void WriteMainSettings(IniFile& file, const MainSettings& s) {
  file.SetText(kUsbSection, "Device", s.device);
  file.SetBool(kTransferSection, "RAW Data", s.rawData);
  file.SetInt(kSettingsSection, "Refresh interval", s.refreshInterval);
  file.SetInt(kSettingsSection, "Block size", s.blockSize);
  for (const auto& [key, field] : kSystemSelectorKeys)
    file.SetInt(kSelectorsSection, key, s.selectors.*field);
  for (int n = 0; n < kInstructionSetSlots; ++n) {
    const bool used = n < static_cast<int>(s.instructionSets.size());
    file.SetText(kInstructionSetsSection, SetKey(n), used ? s.instructionSets[n] : "");
  }
  for (const auto& [key, field] : kPositionKeys) file.SetInt(kPositionSection, key, s.position.*field);
  file.SetBool(kPositionSection, "Maximized", s.position.maximized);
}

ConsoleLogSettings ReadConsoleLogSettings(const IniFile& file) {
  return {file.GetBool(kConsoleLogSection, "Enabled", false), file.GetText(kConsoleLogSection, "File", "")};
}

void WriteConsoleLogSettings(IniFile& file, const ConsoleLogSettings& s) {
  file.SetBool(kConsoleLogSection, "Enabled", s.enabled);
  file.SetText(kConsoleLogSection, "File", s.file);
}

std::vector<int> ReadLayoutValues(const IniFile& file, const std::string& key, size_t count) {
  const std::string text = file.GetText(kLayoutSection, key, "");
  std::vector<int> values;
  size_t start = 0;
  while (start <= text.size() && values.size() <= count) {
    const size_t comma = std::min(text.find(',', start), text.size());
    int64_t value = 0;
    if (!ParseDecimal(std::string_view(text).substr(start, comma - start), value) ||
        value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
      return {};
    values.push_back(static_cast<int>(value));
    start = comma + 1;
  }
  return values.size() == count ? values : std::vector<int>{};
}

void WriteLayoutValues(IniFile& file, const std::string& key, const std::vector<int>& values) {
  std::string text;
  for (size_t i = 0; i < values.size(); ++i) text += (i > 0 ? "," : "") + std::to_string(values[i]);
  file.SetText(kLayoutSection, key, text);
}

namespace {

struct PMonKey {
  const char* prefix;
  bool isBool;
  int64_t (*get)(const PMCoreSettings&);
  void (*set)(PMCoreSettings&, int64_t);
};

// The five per-entry keys, in the order they are read and written.
const PMonKey kPMonKeys[] = {
    {"Accumulation ", false, [](const PMCoreSettings& e) -> int64_t { return e.accumulation; },
     [](PMCoreSettings& e, int64_t v) { e.accumulation = static_cast<int>(v); }},
    {"Process switch time ", true, [](const PMCoreSettings& e) -> int64_t { return e.processSwitchTime; },
     [](PMCoreSettings& e, int64_t v) { e.processSwitchTime = v != 0; }},
    {"State mask ", false, [](const PMCoreSettings& e) -> int64_t { return e.stateMask; },
     [](PMCoreSettings& e, int64_t v) { e.stateMask = static_cast<uint32_t>(v); }},
    {"Process selector ", false, [](const PMCoreSettings& e) -> int64_t { return e.processSelector; },
     [](PMCoreSettings& e, int64_t v) { e.processSelector = static_cast<uint32_t>(v); }},
    {"Code selector ", false, [](const PMCoreSettings& e) -> int64_t { return e.codeSelector; },
     [](PMCoreSettings& e, int64_t v) { e.codeSelector = static_cast<uint32_t>(v); }},
};

}  // namespace

PMonSettings ReadPMonSettings(const IniFile& file) {
  PMonSettings s;
  s.stayOnTop = file.GetBool(kPMonSection, "StayOnTop", false);
  s.refresh = static_cast<int>(file.GetInt(kPMonSection, "Refresh", 1));
  for (int n = 1; n <= kPMonEntries; ++n) {
    PMCoreSettings& entry = s.entries[n - 1];
    for (const auto& k : kPMonKeys) {
      const std::string key = k.prefix + std::to_string(n);
      const int64_t value = k.isBool ? file.GetBool(kPMonSection, key, k.get(entry) != 0)
                                     : file.GetInt(kPMonSection, key, k.get(entry));
      k.set(entry, value);
    }
  }
  return s;
}

void WritePMonSettings(IniFile& file, const PMonSettings& s) {
  file.SetBool(kPMonSection, "StayOnTop", s.stayOnTop);
  file.SetInt(kPMonSection, "Refresh", s.refresh);
  for (int n = 1; n <= kPMonEntries; ++n) {
    for (const auto& k : kPMonKeys) {
      const std::string key = k.prefix + std::to_string(n);
      const int64_t value = k.get(s.entries[n - 1]);
      if (k.isBool) {
        file.SetBool(kPMonSection, key, value != 0);
      } else {
        file.SetInt(kPMonSection, key, value);
      }
    }
  }
}

}  // namespace veltrane
