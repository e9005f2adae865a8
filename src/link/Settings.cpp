/*
 * Holds a whole initialization file as one text buffer with a chain of lines over it, and maps
 * groups of settings to its keys. LoadText cuts the text into lines, and Parse turns them into
 * sections, key entries and a hash index that the getters reach through Find. SetText changes the
 * buffer and these tables together, so a later getter sees the new value, while the disk changes
 * only in Save. Entries keep offsets within their line, so a line's text can move by changing only
 * where it begins.
 */
#include "link/Settings.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <sstream>

#include "link/HexText.h"
#include "link/TargetLink.h"

namespace veltrane {

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

// SimpleIni wrote two blank lines between sections; new sections keep that look.
constexpr int kBlankLinesBeforeSection = 2;

constexpr size_t kFirstIndexSize = 64;  // a power of two, as every size of the index is

// A view into `text`, even when empty: callers keep its offset.
std::string_view Trim(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r");
  // Blank text gives an empty view at its end, so that subtracting data() pointers still yields an
  // offset: for "Key= " the value is at 5 with size 0.
  if (first == std::string_view::npos) return text.substr(text.size());
  // For "  ab " the first is 2 and the last is 3, so the result is two characters from 2.
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// tolower is undefined for a negative value, which a char above 0x7F can be, hence the cast to
// unsigned char first.
char Fold(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

void LowerInto(std::string_view text, std::string& lower) {
  lower.assign(text);
  for (char& c : lower) c = Fold(c);
}

// The lengths are compared first, so that one index is valid in both texts.
bool SameFolded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (Fold(a[i]) != Fold(b[i])) return false;
  }
  return true;
}

// FNV-1a over the section's index and the folded name.
size_t HashKey(size_t section, std::string_view name) {
  // Names that SameFolded calls equal must hash alike, or FindSlot would start at another slot and
  // miss them. The section in the seed spreads a name that several sections share.
  uint64_t hash = 14695981039346656037ull ^ section;
  for (char c : name) hash = (hash ^ static_cast<unsigned char>(Fold(c))) * 1099511628211ull;
  // FindSlot keeps only the low bits, so the high ones are mixed into them.
  return static_cast<size_t>(hash ^ (hash >> 29));
}

// The section a "[name]" line opens; none for any other line.
std::optional<std::string_view> SectionOf(std::string_view line) {
  line = Trim(line);
  if (line.size() < 2 || line.front() != '[') return std::nullopt;
  const size_t close = line.find(']');
  if (close == std::string_view::npos) return std::nullopt;
  // What follows the bracket is ignored: in "[Settings] ; main" the bracket closes at 9, and the 8
  // characters from 1 are the name.
  return Trim(line.substr(1, close - 1));
}

// Only a mark at the start of the line counts: "a=1 ; note" is a key whose value is "1 ; note".
bool IsComment(std::string_view line) {
  line = Trim(line);
  return !line.empty() && (line.front() == ';' || line.front() == '#');
}

}  // namespace

// The index has its empty slots from the start, because FindSlot needs a size that is a power of
// two even when SetText is called before any load.
IniFile::IniFile(std::string path) : path_(std::move(path)), index_(kFirstIndexSize, kNone) {}

FileRead IniFile::Load() { return LoadFrom(path_); }

FileRead IniFile::LoadFrom(const std::string& source) {
  FileRead read = ReadWholeFile(source);
  // A missing file is no error to the caller: the result is replaced by a fresh one with no bytes.
  if (read.missing()) read = FileRead{};
  LoadText(read.bytes);
  // text_ has its own copy by now; the caller gets only the outcome of the read.
  read.bytes.clear();
  return read;
}

// Lines end at LF, or CR LF; the last one may lack it. Each line keeps its
// own ending, and a line the tool adds ends as the file's first line does, so
// that a file edited on either kind of system is written back in its kind.
// A UTF-8 byte order mark (editors on some systems put one) stays in front.
void IniFile::LoadText(const std::string& text) {
  const std::string_view bom = kUtf8Bom;
  byteOrderMark_ = text.starts_with(bom);
  // The mark is left out of the buffer, since in front of "[Name]" it would keep SectionOf from
  // seeing the bracket. Text puts it back.
  text_.assign(text, byteOrderMark_ ? bom.size() : 0);
  unused_ = 0;
  lines_.clear();
  firstLine_ = lastLine_ = kNone;
  crLf_ = false;
  size_t held = 0;
  for (size_t at = 0; at < text_.size();) {
    const size_t lineFeed = text_.find('\n', at);
    const size_t end = std::min(lineFeed, text_.size());
    const bool crLf = lineFeed != std::string::npos && end > at && text_[end - 1] == '\r';
    // lastLine_ is still kNone only at the first line, so that line alone decides. A file without
    // any line feed keeps LF.
    if (lineFeed != std::string::npos && lastLine_ == kNone) crLf_ = crLf;
    const size_t size = end - at - (crLf ? 1 : 0);
    // For "a=1\r\nb=2" this adds the lines {0, 3} and {5, 3}, which hold 6 of the 8 bytes and
    // leave 2 as unused.
    lines_.push_back({at, size, kNone, crLf});
    if (lastLine_ != kNone) lines_[lastLine_].next = lines_.size() - 1;
    lastLine_ = lines_.size() - 1;
    held += size;
    at = end + 1;
  }
  // The last line, when it lacks an ending, gets the file's.
  if (lastLine_ != kNone && text_.back() != '\n') lines_[lastLine_].crLf = crLf_;
  if (!lines_.empty()) firstLine_ = 0;
  unused_ = text_.size() - held;  // the line endings
  Parse();
}

// Every line gets an ending, so a file whose last line lacked one is written with it.
std::string IniFile::Text() const {
  std::string text;
  size_t size = 0;
  // Two bytes are added for each line, the longest ending, so that the text is allocated once.
  for (size_t line = firstLine_; line != kNone; line = lines_[line].next) size += lines_[line].size + 2;
  text.reserve(size + kUtf8Bom.size());
  if (byteOrderMark_) text += kUtf8Bom;
  for (size_t line = firstLine_; line != kNone; line = lines_[line].next) {
    text += LineText(line);
    text += lines_[line].crLf ? "\r\n" : "\n";
  }
  return text;
}

void IniFile::Parse() {
  entries_.clear();
  // Sized for every line being a key, so that a load never rehashes.
  size_t slots = kFirstIndexSize;
  while (slots < 2 * lines_.size()) slots *= 2;
  index_.assign(slots, kNone);
  indexed_ = 0;
  sections_.clear();
  sectionIndex_.clear();
  // The cached index belongs to the sections just cleared and would point FindSection at the wrong
  // one.
  lastSection_ = kNone;
  size_t section = kNone;
  for (size_t line = firstLine_; line != kNone; line = lines_[line].next) {
    const std::string_view text = LineText(line);
    if (const auto opened = SectionOf(text)) {
      // A header that occurs again leads to the same section, so its keys join the earlier ones
      // and the later header is the one remembered.
      section = SectionIndex(*opened);
      sections_[section].lastHeader = line;
      continue;
    }
    const size_t equals = text.find('=');
    // Headers were taken out above, so "[a=b]" is a section; a comment that contains "=" is
    // skipped here.
    if (equals == std::string_view::npos || IsComment(text)) continue;
    const std::string_view key = Trim(text.substr(0, equals));
    if (key.empty()) continue;
    // Keys above the first header belong to the section with the empty name, made only when such a
    // key exists.
    if (section == kNone) section = SectionIndex("");
    const std::string_view value = Trim(text.substr(equals + 1));
    // Offsets are stored and not views, because the buffer may be reallocated or compacted later.
    AddEntry(line, section, static_cast<size_t>(key.data() - text.data()), key.size(),
             static_cast<size_t>(value.data() - text.data()), value.size());
  }
}

size_t IniFile::SectionIndex(std::string_view name) {
  if (const size_t found = FindSection(name); found != kNone) return found;
  sectionIndex_.emplace(probe_, sections_.size());  // FindSection left the folded name there
  sections_.emplace_back();
  return sections_.size() - 1;
}

// Although const, this writes probe_ and the cached name and index, so threads that share an
// IniFile need a lock even to read.
size_t IniFile::FindSection(std::string_view name) const {
  // The callers ask for one section many times over, spelled the same.
  if (lastSection_ != kNone && name == lastSectionName_) return lastSection_;
  LowerInto(name, probe_);
  const auto found = sectionIndex_.find(probe_);
  // A miss is not cached, because SectionIndex may add that very section right after.
  if (found == sectionIndex_.end()) return kNone;
  lastSectionName_.assign(name);
  lastSection_ = found->second;
  return lastSection_;
}

// The slot that holds the section's first entry of that name, or the empty
// slot where it would go.
size_t IniFile::FindSlot(size_t section, std::string_view key) const {
  // Works because the size is a power of two: with 64 slots the mask is 63, and a probe past slot
  // 63 goes on at 0. The loop ends because AddEntry keeps at least half of the slots empty.
  const size_t mask = index_.size() - 1;
  for (size_t slot = HashKey(section, key) & mask;; slot = (slot + 1) & mask) {
    const size_t entry = index_[slot];
    if (entry == kNone) return slot;
    const Entry& e = entries_[entry];
    // Different keys may share a slot, so both the section and the name are compared before the
    // slot is taken as a match.
    if (e.section == section && SameFolded(KeyOf(e), key)) return slot;
  }
}

void IniFile::GrowIndex() {
  index_.assign(index_.size() * 2, kNone);
  for (size_t i = 0; i < entries_.size(); ++i) {
    // Only first entries are indexed, and no two of them share a section and name, so each
    // FindSlot ends at an empty slot.
    if (entries_[i].first) index_[FindSlot(entries_[i].section, KeyOf(entries_[i]))] = i;
  }
}

void IniFile::AddEntry(size_t line, size_t section, size_t keyAt, size_t keySize, size_t valueAt,
                       size_t valueSize) {
  entries_.push_back({line, section, keyAt, keySize, valueAt, valueSize, false});
  Entry& entry = entries_.back();
  // Set even for a repeated key, so that a new key goes below every key line of the section read
  // so far.
  sections_[section].lastKey = line;
  const size_t slot = FindSlot(section, KeyOf(entry));
  // A repeated key stays in entries_ but out of the index, so the first line of that name keeps
  // deciding the value.
  if (index_[slot] != kNone) return;
  // This and the slot must be set before GrowIndex, which rebuilds the index from the entries
  // marked first.
  entry.first = true;
  index_[slot] = entries_.size() - 1;
  // At most half full, so that a probe ends soon.
  if (++indexed_ * 2 > index_.size()) GrowIndex();
}

bool IniFile::Save() {
  // The user's configuration folder may not be there yet.
  const std::filesystem::path folder = std::filesystem::path(path_).parent_path();
  // A folder that cannot be made is not reported here; opening the file then fails, and the result
  // is false.
  std::error_code error;
  if (!folder.empty() && !std::filesystem::exists(folder, error))
    std::filesystem::create_directories(folder, error);
  // Binary mode keeps the line endings as Text wrote them; text mode on Windows would turn each LF
  // into CR LF.
  std::ofstream out(path_, std::ios::binary | std::ios::trunc);
  out << Text();
  // Flushed before the state is tested, since a full disk may show only when the buffered text is
  // written out.
  out.flush();
  return static_cast<bool>(out);
}

// The pointer is good until entries_ is added to or rebuilt, so it is used at once and not kept.
const IniFile::Entry* IniFile::Find(std::string_view section, std::string_view key) const {
  const size_t index = FindSection(section);
  if (index == kNone) return nullptr;
  const size_t entry = index_[FindSlot(index, key)];
  return entry == kNone ? nullptr : &entries_[entry];
}

void IniFile::ForEachKey(
    std::string_view section,
    const std::function<void(std::string_view name, std::string_view value)>& visit) const {
  const size_t index = FindSection(section);
  if (index == kNone) return;
  // The loop walks entries_ itself, so visit must not add a key or load the file, either of which
  // could move the entries under it.
  for (const Entry& entry : entries_) {
    if (entry.section == index && entry.first) visit(KeyOf(entry), ValueOf(entry));
  }
}

bool IniFile::Has(std::string_view section, std::string_view key) const {
  return Find(section, key) != nullptr;
}

std::string IniFile::GetText(std::string_view section, std::string_view key,
                             const std::string& fallback) const {
  const Entry* entry = Find(section, key);
  // A key with nothing after "=" counts as present and gives an empty text, not the fallback.
  return entry ? std::string(ValueOf(*entry)) : fallback;
}

int64_t IniFile::GetInt(std::string_view section, std::string_view key, int64_t fallback) const {
  const Entry* entry = Find(section, key);
  int64_t value = 0;
  return entry != nullptr && ParseDecimal(ValueOf(*entry), value) ? value : fallback;
}

bool IniFile::GetBool(std::string_view section, std::string_view key, bool fallback) const {
  // The fallback passes through GetInt as 1 or 0, so it also stands in for a value such as "yes".
  return GetInt(section, key, fallback ? 1 : 0) != 0;
}

// A new line goes after `after`, or first when that is kNone.
size_t IniFile::AppendLine(std::string_view text, size_t after) {
  const size_t line = lines_.size();
  // Takes over what followed `after`, so it must be read before the chain is changed below. A
  // lines_ index never changes, which is why entries and sections can keep one.
  lines_.push_back({text_.size(), text.size(), after == kNone ? firstLine_ : lines_[after].next, crLf_});
  text_ += text;
  if (after == kNone) {
    firstLine_ = line;
  } else {
    lines_[after].next = line;
  }
  // Also holds for an empty file, where both are kNone and the new line is first and last at once.
  if (after == lastLine_) lastLine_ = line;
  return line;
}

// Makes the line "key=value", keeping the key as the line spells it at
// `keyAt`, in the line's own place when it fits there.
void IniFile::ReplaceLine(size_t line, size_t keyAt, size_t keySize, std::string_view value) {
  Line& l = lines_[line];
  const size_t size = keySize + 1 + value.size();
  // "Key = 10" has 8 bytes: setting 250 needs "Key=250", 7 bytes, and stays in place with 1 byte
  // unused, while 100000 needs 10 and moves to the end of text_.
  if (size > l.size) {
    unused_ += l.size;
    text_.reserve(text_.size() + size);  // so that the key is copied from where it is
    const size_t begin = text_.size();
    text_.append(text_, l.begin + keyAt, keySize);
    text_ += '=';
    text_.append(value);
    l.begin = begin;
  } else {
    unused_ += l.size - size;
    char* at = text_.data() + l.begin;
    // The key moves to the front first, over any indentation, before "=" and the value overwrite
    // the bytes it came from. The two ranges may overlap, hence memmove.
    std::memmove(at, at + keyAt, keySize);
    at[keySize] = '=';
    std::memcpy(at + keySize + 1, value.data(), value.size());
  }
  l.size = size;
}

bool IniFile::Holds(std::string_view text) const {
  // The built-in comparison of pointers into different buffers has no specified result;
  // std::less_equal gives a total order.
  const std::less_equal<const char*> notAfter;
  return !text.empty() && notAfter(text_.data(), text.data()) &&
         !notAfter(text_.data() + text_.size(), text.data());
}

void IniFile::SetText(std::string_view section, std::string_view key, std::string_view value) {
  // A name or value ForEachKey gave points into text_, which writing moves.
  if (Holds(key) || Holds(value)) {
    SetText(section, std::string(key), std::string(value));
    return;
  }
  if (const Entry* found = Find(section, key)) {
    // Find returns a pointer to const, so its position is used to reach the entry for writing.
    Entry& entry = entries_[static_cast<size_t>(found - entries_.data())];
    ReplaceLine(entry.line, entry.keyAt, entry.keySize, value);
    const std::string_view trimmed = Trim(value);
    // Done after ReplaceLine, which needs the old offset to find the key; the line now starts with
    // it.
    entry.keyAt = 0;
    // The line holds the value as given while the entry covers its trimmed part: for "Key" and "
    // 10" the value is at 3 + 1 + 1 = 5 with size 2.
    entry.valueAt = entry.keySize + 1 + static_cast<size_t>(trimmed.data() - value.data());
    entry.valueSize = trimmed.size();
    // Compacts only when more than half of the buffer, and over 4096 bytes, is unused, so that the
    // cost of copying it all is spread over many writes.
    if (unused_ > 4096 && unused_ > text_.size() / 2) CompactText();
    return;
  }
  // After the section's last key, or right below its header when it has none.
  const size_t index = SectionIndex(section);
  size_t after = sections_[index].lastKey;
  if (after == kNone) after = sections_[index].lastHeader;
  if (after == kNone) {
    // An empty file gets no blank lines, so its first section starts at the top.
    for (int i = 0; i < kBlankLinesBeforeSection && firstLine_ != kNone; ++i) AppendLine("", lastLine_);
    std::string header;
    header.reserve(section.size() + 2);
    header += '[';
    header += section;
    header += ']';
    after = AppendLine(header, lastLine_);
    sections_[index].lastHeader = after;
  }
  const size_t keyAt = text_.size();
  const size_t line = AppendLine(key, after);
  // The rest of the line can be appended directly because AppendLine has just put the key at the
  // end of text_; the size is corrected afterwards to cover it.
  text_ += '=';
  text_.append(value);
  lines_[line].size = text_.size() - keyAt;
  const std::string_view trimmed = Trim(value);
  // Find saw no such key, so AddEntry marks this one as first, and the next key of the section
  // goes below it.
  AddEntry(line, index, 0, key.size(), key.size() + 1 + static_cast<size_t>(trimmed.data() - value.data()),
           trimmed.size());
}

// Moves every line's text together, in the file's order, dropping what no
// line holds any more: a file written again and again stays its own size.
void IniFile::CompactText() {
  std::string text;
  text.reserve(text_.size() - unused_);
  for (size_t line = firstLine_; line != kNone; line = lines_[line].next) {
    // The view is taken before begin changes, as it still refers to the old buffer.
    const std::string_view old = LineText(line);
    lines_[line].begin = text.size();
    text += old;
  }
  text_ = std::move(text);
  unused_ = 0;
}

void IniFile::SetInt(std::string_view section, std::string_view key, int64_t value) {
  // The longest value, -9223372036854775808, takes 20 characters, so the conversion cannot run out
  // of room and `error` needs no check.
  char digits[24];
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value);
  SetText(section, key, std::string_view(digits, static_cast<size_t>(end - digits)));
}

void IniFile::SetBool(std::string_view section, std::string_view key, bool value) {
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

// Reading and writing both go through this table, so a key added here is handled in both
// directions.
constexpr PositionKey kPositionKeys[] = {
    {"Left", &WindowPosition::left},
    {"Top", &WindowPosition::top},
    {"Width", &WindowPosition::width},
    {"Height", &WindowPosition::height},
};

int InRangeOr(int64_t value, int low, int high, int fallback) {
  // The range is tested before narrowing: 4294967297 cast to int first would commonly become 1 and
  // pass.
  return value >= low && value <= high ? static_cast<int>(value) : fallback;
}

// As the block size dialog takes an answer: a larger number, of any length,
// is the largest block; 0, a negative number or none is the default.
int BlockSizeOf(std::string_view text) {
  // Taken from the struct, so that a missing key and a fresh MainSettings agree.
  constexpr int kDefault = MainSettings{}.blockSize;
  int64_t value = 0;
  if (!ParseClampedDecimal(text, value) || value < 1) return kDefault;
  // The limit is applied while the number is still 64 bits wide, so the cast cannot overflow.
  return static_cast<int>(std::min<int64_t>(value, kMaxBlockSize));
}

std::string SetKey(int n) { return "SET" + std::to_string(n); }

}  // namespace

MainSettings ReadMainSettings(const IniFile& file, const WindowPosition& designed) {
  MainSettings s;
  s.device = file.GetText(kUsbSection, "Device", "");
  s.rawData = file.GetBool(kTransferSection, "RAW Data", false);
  s.refreshInterval = InRangeOr(file.GetInt(kSettingsSection, "Refresh interval", 1), 1, 60, 1);
  s.blockSize = BlockSizeOf(file.GetText(kSettingsSection, "Block size", ""));
  for (const auto& [key, field] : kSystemSelectorKeys) {
    // The fallback is the field's own default, which `s` already holds.
    s.selectors.*field = static_cast<uint32_t>(file.GetInt(kSelectorsSection, key, s.selectors.*field));
  }
  for (int n = 0; n < kInstructionSetSlots; ++n) {
    std::string name = file.GetText(kInstructionSetsSection, SetKey(n), "");
    // The list ends at the first empty name: with SET0=a, SET1= and SET2=b only "a" is read.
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
    // Unused slots are written empty, so a shorter list does not leave names of a longer one
    // behind for the next read.
    file.SetText(kInstructionSetsSection, SetKey(n), used ? s.instructionSets[n] : "");
  }
  for (const auto& [key, field] : kPositionKeys) file.SetInt(kPositionSection, key, s.position.*field);
  file.SetBool(kPositionSection, "Maximized", s.position.maximized);
}

ConsoleLogSettings ReadConsoleLogSettings(const IniFile& file) {
  // The values must stand in the order of the struct's fields.
  return {file.GetBool(kConsoleLogSection, "Enabled", false), file.GetText(kConsoleLogSection, "File", "")};
}

void WriteConsoleLogSettings(IniFile& file, const ConsoleLogSettings& s) {
  file.SetBool(kConsoleLogSection, "Enabled", s.enabled);
  file.SetText(kConsoleLogSection, "File", s.file);
}

int ReadBreakpointPassLimit(const IniFile& file) {
  // An outlying number moves to the nearest limit, 0 to 1 and 5000 to 1000; the default of 20
  // applies only when GetInt finds no integer.
  return static_cast<int>(std::clamp<int64_t>(file.GetInt("Debugger", "Pass limit", 20), 1, 1000));
}

std::string ReadDialogFolder(const IniFile& file) {
  return file.GetText(kSettingsSection, "Last folder", "");
}

void WriteDialogFolder(IniFile& file, const std::string& folder) {
  file.SetText(kSettingsSection, "Last folder", folder);
}

namespace {

std::vector<int> ParseLayoutValues(std::string_view text, size_t count) {
  std::vector<int> values;
  size_t start = 0;
  // Stops after count + 1 values, enough to know that the list is too long. The start may equal
  // the text's size, so the empty piece after a trailing comma is parsed as well.
  while (start <= text.size() && values.size() <= count) {
    const size_t comma = std::min(text.find(',', start), text.size());
    int64_t value = 0;
    if (!ParseDecimal(text.substr(start, comma - start), value) || value < std::numeric_limits<int>::min() ||
        value > std::numeric_limits<int>::max())
      return {};
    values.push_back(static_cast<int>(value));
    // For "10,20" the start goes from 0 to 3 to 6, past the size of 5, which ends the loop.
    start = comma + 1;
  }
  return values.size() == count ? values : std::vector<int>{};
}

}  // namespace

std::vector<int> ReadLayoutValues(const IniFile& file, const std::string& key, size_t count) {
  return ParseLayoutValues(file.GetText(kLayoutSection, key, ""), count);
}

void WriteLayoutValues(IniFile& file, const std::string& key, const std::vector<int>& values) {
  std::string text;
  for (size_t i = 0; i < values.size(); ++i) text += (i > 0 ? "," : "") + std::to_string(values[i]);
  file.SetText(kLayoutSection, key, text);
}

std::string ScreenLayoutKey(const std::string& key, const std::string& screen) { return key + "@" + screen; }

std::vector<int> ReadScreenLayout(const IniFile& file, const std::string& key, const std::string& screen,
                                  size_t count) {
  if (std::vector<int> values = ReadLayoutValues(file, ScreenLayoutKey(key, screen), count); !values.empty())
    return values;
  if (std::vector<int> values = ReadLayoutValues(file, key, count); !values.empty()) return values;
  const std::string prefix = ScreenLayoutKey(key, "");
  std::vector<int> last;
  file.ForEachKey(kLayoutSection, [&](std::string_view name, std::string_view value) {
    // Something must follow the "@", so a bare "<key>@" is no layout of a screen.
    if (name.size() <= prefix.size() || !SameFolded(name.substr(0, prefix.size()), prefix)) return;
    // The last match in the file's order wins; a list with the wrong count or a bad number does
    // not displace an earlier good one.
    if (std::vector<int> values = ParseLayoutValues(value, count); !values.empty()) last = std::move(values);
  });
  return last;
}

void WriteScreenLayout(IniFile& file, const std::string& key, const std::string& screen,
                       const std::vector<int>& values) {
  WriteLayoutValues(file, ScreenLayoutKey(key, screen), values);
}

namespace {

// get and set carry each field as int64_t, so that one loop can handle fields of type int, bool
// and uint32_t.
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

// "prefix N" in any case, N from 1 to kPMonEntries written as the tool
// writes it: the entry's index, or -1 for any other name.
int PMonEntryOf(std::string_view name, std::string_view prefix) {
  // The length is tested first, so the character after the prefix exists. A leading 0 is refused
  // because "State mask 07" is not the name a write looks up.
  if (name.size() <= prefix.size() || name[prefix.size()] == '0') return -1;
  if (!SameFolded(name.substr(0, prefix.size()), prefix)) return -1;
  int n = 0;
  const std::string_view digits = name.substr(prefix.size());
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // Digits must fill the whole rest: "State mask 7" gives 6, while "State mask 7x" and "State mask
  // 256" give -1.
  if (error != std::errc() || end != digits.data() + digits.size() || n < 1 || n > kPMonEntries) return -1;
  return n - 1;
}

}  // namespace

// The section's keys are visited once: looking up all 1,275 names one by one
// costs more than the rest of the settings together.
PMonSettings ReadPMonSettings(const IniFile& file) {
  PMonSettings s;
  s.stayOnTop = file.GetBool(kPMonSection, "StayOnTop", false);
  s.refresh = static_cast<int>(file.GetInt(kPMonSection, "Refresh", 1));
  file.ForEachKey(kPMonSection, [&s](std::string_view name, std::string_view text) {
    int64_t value = 0;
    // Any text that is not a number leaves the entry's default in place.
    if (!ParseDecimal(text, value)) return;
    for (const auto& k : kPMonKeys) {
      const int index = PMonEntryOf(name, k.prefix);
      if (index < 0) continue;
      k.set(s.entries[static_cast<size_t>(index)], k.isBool ? (value != 0) : value);
      // No prefix is the start of another, so a name fits at most one key and the rest need no
      // test.
      return;
    }
  });
  return s;
}

void WritePMonSettings(IniFile& file, const PMonSettings& s) {
  file.SetBool(kPMonSection, "StayOnTop", s.stayOnTop);
  file.SetInt(kPMonSection, "Refresh", s.refresh);
  std::string key;  // one buffer for all 1,275 names
  // In an empty section each new key goes below the one before, so the file lists all five keys of
  // entry 1, then those of entry 2.
  for (int n = 1; n <= kPMonEntries; ++n) {
    for (const auto& k : kPMonKeys) {
      key = k.prefix;
      key += std::to_string(n);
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
