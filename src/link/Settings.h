#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "link/FileRead.h"

namespace veltrane {

// Veltrane.ini: a text file in the common initialization-file layout that a
// person may edit. Section and key names match without regard to case.
// Writing a key replaces its value in its own line and keeps every other line
// (comments, blank lines, other sections and keys) exactly as it was; a new
// key goes after the last key of its section, a new section at the end.
class IniFile {
 public:
  explicit IniFile(std::string path);
  IniFile(const IniFile&) = delete;
  IniFile& operator=(const IniFile&) = delete;

  const std::string& path() const { return path_; }
  // Loads the file; a missing file reads as empty, and so does one that
  // could not be read, which the result tells.
  FileRead Load();
  // Loads another file's text, as a file written for the first time starts
  // from the one the settings were read from; Save still writes path().
  FileRead LoadFrom(const std::string& source);
  // Loads `text` as if it were the file's contents.
  void LoadText(const std::string& text);
  bool Save();
  // What Save writes.
  std::string Text() const;

  bool Has(std::string_view section, std::string_view key) const;
  std::string GetText(std::string_view section, std::string_view key, const std::string& fallback) const;
  // A missing key or one that is not an integer gives the fallback.
  int64_t GetInt(std::string_view section, std::string_view key, int64_t fallback) const;
  // Any integer other than 0 is true.
  bool GetBool(std::string_view section, std::string_view key, bool fallback) const;
  // Each key of the section once, in the file's order, as the getters see it:
  // its name as the file spells it (match it without regard to case) and the
  // value of its first line.
  void ForEachKey(std::string_view section,
                  const std::function<void(std::string_view name, std::string_view value)>& visit) const;
  void SetText(std::string_view section, std::string_view key, std::string_view value);
  void SetInt(std::string_view section, std::string_view key, int64_t value);
  void SetBool(std::string_view section, std::string_view key, bool value);

 private:
  static constexpr size_t kNone = static_cast<size_t>(-1);
  // A line's text is text_[begin, begin + size); the lines chain in the file's
  // order, so that a key inserted in the middle moves no other line (the
  // performance monitor writes over a thousand) and no line is an allocation.
  struct Line {
    size_t begin;
    size_t size;  // without its line ending
    size_t next;
    bool crLf;  // ends with CR LF, else LF
  };
  // A key line; key and value are offsets into its line's text.
  struct Entry {
    size_t line;
    size_t section;
    size_t keyAt, keySize;      // the key as the file spells it
    size_t valueAt, valueSize;  // trimmed
    bool first;                 // the first line of its section and name: the one the getters see
  };
  struct Section {
    size_t lastHeader = kNone;
    size_t lastKey = kNone;
  };

  void Parse();
  size_t AppendLine(std::string_view text, size_t after);
  void ReplaceLine(size_t line, size_t keyAt, size_t keySize, std::string_view value);
  bool Holds(std::string_view text) const;
  void AddEntry(size_t line, size_t section, size_t keyAt, size_t keySize, size_t valueAt, size_t valueSize);
  size_t SectionIndex(std::string_view name);  // made when missing
  size_t FindSection(std::string_view name) const;
  const Entry* Find(std::string_view section, std::string_view key) const;
  size_t FindSlot(size_t section, std::string_view key) const;
  void GrowIndex();
  std::string_view LineText(size_t line) const {
    return {text_.data() + lines_[line].begin, lines_[line].size};
  }
  std::string_view KeyOf(const Entry& e) const { return LineText(e.line).substr(e.keyAt, e.keySize); }
  std::string_view ValueOf(const Entry& e) const { return LineText(e.line).substr(e.valueAt, e.valueSize); }
  void CompactText();

  std::string path_;
  bool byteOrderMark_ = false;
  bool crLf_ = false;  // the file's line ending, for the lines the tool adds
  std::string text_;   // every line's text; a line that outgrows its place moves to the end
  size_t unused_ = 0;  // bytes of text_ no line holds any more
  std::vector<Line> lines_;
  size_t firstLine_ = kNone;
  size_t lastLine_ = kNone;
  std::vector<Entry> entries_;  // every key line
  // Open addressing over entries_: the first entry of each section and name,
  // matched without regard to case, so that no lookup builds a folded copy.
  std::vector<size_t> index_;
  size_t indexed_ = 0;
  std::vector<Section> sections_;
  std::unordered_map<std::string, size_t> sectionIndex_;  // lower-case name: index in sections_
  mutable std::string probe_;            // a section name folded, kept to spare an allocation
  mutable std::string lastSectionName_;  // the name FindSection last found, as spelled
  mutable size_t lastSection_ = kNone;
};

inline constexpr const char* kSettingsFileName = "Veltrane.ini";
inline constexpr int kInstructionSetSlots = 32;

// The selectors of the target's well-known system objects.
struct SystemSelectors {
  uint32_t systemPso = 8;
  uint32_t processTable = 10;
  uint32_t descriptorTable = 11;
  uint32_t breakpointLog = 14;
  uint32_t errorLog = 15;
  uint32_t systemRegisters = 3;
  uint32_t flashControlRegisters = 16;
  uint32_t flashDataArray = 17;
  uint32_t flashWriteBuffer = 18;
};

// Each selector's name: its key in the settings file's "Selectors" section,
// and the object's name where a window lists them. In the file's order.
struct SystemSelectorKey {
  const char* key;
  uint32_t SystemSelectors::*field;
};
inline constexpr SystemSelectorKey kSystemSelectorKeys[] = {
    {"System PSO", &SystemSelectors::systemPso},
    {"Process table", &SystemSelectors::processTable},
    {"Descriptor table", &SystemSelectors::descriptorTable},
    {"Breakpoint log", &SystemSelectors::breakpointLog},
    {"Error log", &SystemSelectors::errorLog},
    {"System registers", &SystemSelectors::systemRegisters},
    {"Flash control registers", &SystemSelectors::flashControlRegisters},
    {"Flash data array", &SystemSelectors::flashDataArray},
    {"Flash write buffer", &SystemSelectors::flashWriteBuffer},
};

struct WindowPosition {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  bool maximized = false;
};

// The main window's keys.
struct MainSettings {
  std::string device;
  bool rawData = false;
  int refreshInterval = 1;
  int blockSize = 256;
  SystemSelectors selectors;
  std::vector<std::string> instructionSets;
  WindowPosition position;
};

// Reads the main window's keys; `designed` gives the position defaults.
// A refresh interval outside 1..60 or a block size below 1 falls back to its
// default; a block size above 32768 (of any length) is 32768.
MainSettings ReadMainSettings(const IniFile& file, const WindowPosition& designed);
// Writes every key of the main window in order, all 32 "SET" keys included.
void WriteMainSettings(IniFile& file, const MainSettings& settings);

// The console log, in a section of its own ("Console log").
struct ConsoleLogSettings {
  bool enabled = false;
  std::string file;
};

ConsoleLogSettings ReadConsoleLogSettings(const IniFile& file);
void WriteConsoleLogSettings(IniFile& file, const ConsoleLogSettings& settings);

// Passes per second above which the debugger switches off a breakpoint that
// lets the process go on by itself ("Debugger", "Pass limit"); 20 when the
// key is missing, kept within 1..1000. Only read: the user sets it.
int ReadBreakpointPassLimit(const IniFile& file);

// The folder the file dialogs open in ("Settings", "Last folder"); empty
// until a file was chosen.
std::string ReadDialogFolder(const IniFile& file);
void WriteDialogFolder(IniFile& file, const std::string& folder);

// The windows' layout, in a section of its own ("Window layout"): one key
// per window or splitter, a list of integers ("10,20,640,480"). A missing
// key, or one that is not a list of `count` integers, reads as empty.
std::vector<int> ReadLayoutValues(const IniFile& file, const std::string& key, size_t count);
void WriteLayoutValues(IniFile& file, const std::string& key, const std::vector<int>& values);

// A layout kept per screen size (`screen`, e.g. "1600x1000"), so that a run on
// one screen does not replace what another saved: key "<key>@<screen>".
std::string ScreenLayoutKey(const std::string& key, const std::string& screen);
// The one saved on this screen size; else one saved before layouts were kept
// per size (the plain key); else the last one saved on another size.
std::vector<int> ReadScreenLayout(const IniFile& file, const std::string& key, const std::string& screen,
                                  size_t count);
void WriteScreenLayout(IniFile& file, const std::string& key, const std::string& screen,
                       const std::vector<int>& values);

inline constexpr int kPMonEntries = 255;

// What one core's performance monitoring unit measures, as the settings file
// keeps it per core number 1..255.
struct PMCoreSettings {
  int accumulation = 10000;  // units of 10 ns
  bool processSwitchTime = false;
  uint32_t stateMask = 0;  // only the low 8 bits are used
  uint32_t processSelector = 0;
  uint32_t codeSelector = 0;
};

// The performance monitor's section; entries[0] holds the keys for n = 1.
struct PMonSettings {
  bool stayOnTop = false;
  int refresh = 1;
  std::array<PMCoreSettings, kPMonEntries> entries{};
};

PMonSettings ReadPMonSettings(const IniFile& file);
void WritePMonSettings(IniFile& file, const PMonSettings& settings);

}  // namespace veltrane
