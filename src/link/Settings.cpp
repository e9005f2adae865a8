#include "link/Settings.h"

#define SI_NO_CONVERSION
#include <SimpleIni.h>

#include "link/HexText.h"

namespace veltrane {

struct IniFile::Impl {
  CSimpleIniA ini{false, false, false};
};

IniFile::IniFile(std::string path) : path_(std::move(path)), impl_(std::make_unique<Impl>()) {
  // The file is for people too: "key=value" as they would type it.
  impl_->ini.SetSpaces(false);
}

IniFile::~IniFile() = default;

void IniFile::Load() {
  impl_->ini.Reset();
  impl_->ini.LoadFile(path_.c_str());
}

bool IniFile::Save() { return impl_->ini.SaveFile(path_.c_str(), false) == SI_OK; }

bool IniFile::Has(const std::string& section, const std::string& key) const {
  return impl_->ini.GetValue(section.c_str(), key.c_str(), nullptr) != nullptr;
}

std::string IniFile::GetText(const std::string& section, const std::string& key,
                             const std::string& fallback) const {
  const char* value = impl_->ini.GetValue(section.c_str(), key.c_str(), nullptr);
  return value ? std::string(value) : fallback;
}

int64_t IniFile::GetInt(const std::string& section, const std::string& key, int64_t fallback) const {
  int64_t value = 0;
  return ParseDecimal(GetText(section, key, ""), value) ? value : fallback;
}

bool IniFile::GetBool(const std::string& section, const std::string& key, bool fallback) const {
  return GetInt(section, key, fallback ? 1 : 0) != 0;
}

void IniFile::SetText(const std::string& section, const std::string& key, const std::string& value) {
  impl_->ini.SetValue(section.c_str(), key.c_str(), value.c_str());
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

struct SelectorKey {
  const char* key;
  uint32_t SystemSelectors::*field;
};

// In the order the file holds them.
constexpr SelectorKey kSelectorKeys[] = {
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
  for (const auto& [key, field] : kSelectorKeys) {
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
  for (const auto& [key, field] : kSelectorKeys) file.SetInt(kSelectorsSection, key, s.selectors.*field);
  for (int n = 0; n < kInstructionSetSlots; ++n) {
    const bool used = n < static_cast<int>(s.instructionSets.size());
    file.SetText(kInstructionSetsSection, SetKey(n), used ? s.instructionSets[n] : "");
  }
  for (const auto& [key, field] : kPositionKeys) file.SetInt(kPositionSection, key, s.position.*field);
  file.SetBool(kPositionSection, "Maximized", s.position.maximized);
}

namespace {

struct PMonKey {
  const char* prefix;
  bool isBool;
  int64_t (*get)(const PMonEntry&);
  void (*set)(PMonEntry&, int64_t);
};

// The five per-entry keys, in the order they are read and written.
const PMonKey kPMonKeys[] = {
    {"Accumulation ", false, [](const PMonEntry& e) -> int64_t { return e.accumulation; },
     [](PMonEntry& e, int64_t v) { e.accumulation = static_cast<int>(v); }},
    {"Process switch time ", true, [](const PMonEntry& e) -> int64_t { return e.processSwitchTime; },
     [](PMonEntry& e, int64_t v) { e.processSwitchTime = v != 0; }},
    {"State mask ", false, [](const PMonEntry& e) -> int64_t { return e.stateMask; },
     [](PMonEntry& e, int64_t v) { e.stateMask = static_cast<uint32_t>(v); }},
    {"Process selector ", false, [](const PMonEntry& e) -> int64_t { return e.processSelector; },
     [](PMonEntry& e, int64_t v) { e.processSelector = static_cast<uint32_t>(v); }},
    {"Code selector ", false, [](const PMonEntry& e) -> int64_t { return e.codeSelector; },
     [](PMonEntry& e, int64_t v) { e.codeSelector = static_cast<uint32_t>(v); }},
};

}  // namespace

PMonSettings ReadPMonSettings(const IniFile& file) {
  PMonSettings s;
  s.stayOnTop = file.GetBool(kPMonSection, "StayOnTop", false);
  s.refresh = static_cast<int>(file.GetInt(kPMonSection, "Refresh", 1));
  for (int n = 1; n <= kPMonEntries; ++n) {
    PMonEntry& entry = s.entries[n - 1];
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
