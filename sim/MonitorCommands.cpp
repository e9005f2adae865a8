// The monitor's commands: one handler per command letters. Each reply is the
// result after the echo and LF; its length is what the host computes for it.
#include <algorithm>
#include <cstring>

#include "Bytes.h"
#include "FlashStore.h"
#include "Monitor.h"
#include "TargetCore.h"
#include "link/HexText.h"

namespace veltrane::sim {

namespace {

constexpr uint64_t kMaxTransfer = 65535;  // RO, WO, WB and RR counts are 16 bits

// Takes one to maxDigits hex digits without sign, prefix or blank, and leaves value alone on
// failure. The widest call here allows 12 digits, or 48 bits, so the result fits value.
bool HexArg(const std::string& text, size_t maxDigits, uint64_t& value) {
  if (text.empty() || text.size() > maxDigits) return false;
  if (!std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c); })) return false;
  value = ParseHex(text);
  return true;
}

// The ten-digit cap comes before std::stoull, which throws on overflow; 4294967295, the largest
// max passed here, still fits. A number over max is stored although the result is false, so
// callers test the result first.
bool DecArg(const std::string& text, uint64_t max, uint64_t& value) {
  if (text.empty() || text.size() > 10) return false;
  if (!std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); })) return false;
  value = std::stoull(text);
  return value <= max;
}

// "RO" / "WO" arguments: [R]selector offset count.
struct Transfer {
  bool binary = false;
  uint32_t selector = 0;
  uint32_t offset = 0;
  size_t count = 0;
};

// R is not a hex digit, so a leading R can only mark the binary form: R1A leaves the selector 1A,
// and a lone R leaves an empty string that HexArg refuses. A count of 0 is refused too, so the
// handlers have at least one byte to move.
bool ParseTransfer(const Monitor::Command& c, Transfer& t) {
  if (c.args.size() != 3) return false;
  std::string selector = c.args[0];
  if (!selector.empty() && (selector[0] == 'R' || selector[0] == 'r')) {
    t.binary = true;
    selector.erase(0, 1);
  }
  uint64_t s = 0, o = 0, n = 0;
  if (!HexArg(selector, 6, s) || !HexArg(c.args[1], 8, o) || !DecArg(c.args[2], kMaxTransfer, n) || n == 0) {
    return false;
  }
  t.selector = static_cast<uint32_t>(s);
  t.offset = static_cast<uint32_t>(o);
  t.count = static_cast<size_t>(n);
  return true;
}

const char* AccessText(AccessStatus status) {
  return status == AccessStatus::kInvalidSelector ? "Invalid selector" : "Object limit";
}

// Indexed by three bits of the CSR, so the table needs all eight entries, the Undefined ones
// included.
const char* kStateTexts[] = {"Main code processing",
                             "Sleep state",
                             "Exception processing",
                             "Interrupt processing",
                             "System message processing",
                             "Regular message processing",
                             "Undefined",
                             "Undefined"};

// Fills on the left and never cuts: Padded(96, 12) is ten blanks and 96, and a number longer than
// width simply makes the field wider.
std::string Padded(uint64_t value, size_t width, char fill = ' ') {
  std::string text = Dec(value);
  if (text.size() < width) text.insert(0, width - text.size(), fill);
  return text;
}

}  // namespace

// Letters that share a handler are told apart there by c.letters. The table is static, so the
// returned span stays valid after the call. Help prints from the same rows, so a new command needs
// its help text here.
std::span<const Monitor::Entry> Monitor::Commands() {
  static constexpr Entry kCommands[] = {
      {"RO", &Monitor::ReadObject, "RO [R]sel offset count   read object memory"},
      {"WO", &Monitor::WriteObject, "WO [R]sel offset count   write object memory, data follows"},
      {"WB", &Monitor::WriteObject, "WB [R]sel offset count   write a block, data follows"},
      {"GL", &Monitor::GetLength, "GL sel                   object length"},
      {"RR", &Monitor::ReadPhysical, "RR address count        read physical memory"},
      {"GS", &Monitor::Status, "GS 0                     core status"},
      {"GP", &Monitor::Performance, "GP                       performance counters"},
      {"CL", &Monitor::ListCores, "CL                       list cores"},
      {"GC", &Monitor::ListFiles, "GC                       flash file catalogue"},
      {"PL", &Monitor::ListProcesses, "PL                       list processes"},
      {"RB", &Monitor::ReadBreakpoints, "RB                       read the breakpoint log"},
      {"RP", &Monitor::ProcessControl, "RP sel                   run process"},
      {"SP", &Monitor::ProcessControl, "SP sel                   stop process"},
      {"KP", &Monitor::ProcessControl, "KP sel                   kill process"},
      {"CP", &Monitor::ProcessControl, "CP sel [parameter]       create process suspended"},
      {"CO", &Monitor::CreateObject, "CO size attributes task  create object"},
      {"DO", &Monitor::DeleteObject, "DO sel                   delete object"},
      {"RF", &Monitor::LoadFile, "RF name                  load flash file into memory"},
      {"WF", &Monitor::SaveFile, "WF sel name              save object to flash file"},
      {"DF", &Monitor::DeleteFile, "DF name                  delete flash file"},
      {"EA", &Monitor::EraseFlash, "EA code                  erase entire flash"},
      {"HE", &Monitor::Help, "HE                       this list"},
  };
  return kCommands;
}

// The read goes into a buffer before out is touched, so a failure replies with the message alone
// and not half a result. The binary form is LF, RO, the raw bytes and the end byte: 16 bytes make
// 1 + 2 + 16 + 1 = 20 characters.
void Monitor::ReadObject(const Command& c, std::string& out) {
  Transfer t;
  if (!ParseTransfer(c, t)) return Message("Invalid parameter", out);
  std::vector<uint8_t> bytes(t.count);
  const AccessStatus status = core_.ReadObject(t.selector, t.offset, bytes.data(), t.count);
  if (status != AccessStatus::kOk) return Message(AccessText(status), out);
  out += '\n';
  if (t.binary) {
    out += "RO";
    out.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  } else {
    AppendDump(out, "RO", bytes.data(), bytes.size());
  }
  out += static_cast<char>(EndByte());
}

// Only the first half of a write happens here: the range is kept in members and mode_ switches to
// taking data. The object is neither touched nor looked up yet. data_ is cleared so that bytes of
// an earlier transfer cannot end up in this one.
void Monitor::WriteObject(const Command& c, std::string& out) {
  Transfer t;
  if (!ParseTransfer(c, t)) return Message("Invalid parameter", out);
  writeLetters_ = c.letters;
  writeSelector_ = t.selector;
  writeOffset_ = t.offset;
  writeCount_ = t.count;
  data_.clear();
  mode_ = t.binary ? Mode::kBinaryData : Mode::kTextData;
  lastDataUs_ = services_.NowUs();
  // Echo, LF and the letters: the host now sends the data.
  out += '\n';
  out += c.letters;
}

// The selector 0300001A is looked up as 00001A. A selector without an object is answered with
// length 0 instead of an error, so the host sees the same reply as for an empty object.
void Monitor::GetLength(const Command& c, std::string& out) {
  uint64_t selector = 0;
  if (c.args.size() != 1 || !HexArg(c.args[0], 8, selector)) return Message("Invalid parameter", out);
  // The eight-digit form carries a core number in its high byte, which the
  // routing has already used.
  const auto length = core_.Objects().Length(static_cast<uint32_t>(selector & 0xFFFFFF));
  Answer(Padded(length.value_or(0), 12) + "\r\n", out);
}

// InRange runs before the buffer is allocated. It is also the one test on which
// PhysicalMemory::Read can fail, which is why the result of Read is not looked at below.
void Monitor::ReadPhysical(const Command& c, std::string& out) {
  uint64_t address = 0, count = 0;
  if (c.args.size() != 2 || !HexArg(c.args[0], 12, address) || !DecArg(c.args[1], kMaxTransfer, count) ||
      count == 0 || !PhysicalMemory::InRange(address, count)) {
    return Message("Invalid parameter", out);
  }
  std::vector<uint8_t> bytes(count);
  core_.Memory().Read(address, bytes.data(), bytes.size());
  out += '\n';
  AppendDump(out, "RR", bytes.data(), bytes.size());
  out += static_cast<char>(EndByte());
}

void Monitor::Status(const Command&, std::string& out) {
  const int64_t now = services_.NowUs();
  const auto processes = core_.LiveProcesses();
  size_t active = 0, suspended = 0;
  for (const ProcessRecord& p : processes) {
    // Records with a PSO of 0 join neither group and show up below as not created, the total less
    // the other two: 5 records with 2 active and 1 suspended leave 2.
    const uint32_t pso = core_.PsoOf(p.imageSelector);
    if (pso == 0) continue;
    (core_.IsActive(pso) ? active : suspended)++;
  }
  const uint32_t csr = static_cast<uint32_t>(core_.Reg(sysreg::kCsr, 4));
  const ObjectSpace& objects = core_.Objects();
  // Counts the entries whose first three bytes are not all zero. The cap bounds the buffer at 4096
  // * 8 = 32 KB, so a longer table is counted over its first 4096 entries. Read wants the full
  // range, so a table object shorter than that counts as 0.
  auto used = [&](uint32_t selector, uint32_t entries, uint32_t size) {
    std::vector<uint8_t> table(std::min<uint32_t>(entries, 4096) * size);
    if (objects.Read(selector, 0, table.data(), table.size()) != AccessStatus::kOk) return size_t{0};
    size_t n = 0;
    for (size_t i = 0; i < table.size(); i += size) n += (LoadLE(&table[i], 3) != 0);
    return n;
  };
  const uint32_t tableLength = static_cast<uint32_t>(core_.Reg(sysreg::kTableLength, 2));
  const uint32_t interrupts = static_cast<uint32_t>(core_.Reg(sysreg::kInterruptLength, 2));
  std::string text;
  text += "Core " + Hex(static_cast<uint64_t>(core_.Id()), 2) + " of " + Dec(services_.CoreIds().size()) +
          ", monitor version 1.0\r\n";
  // The remainder needs its leading zeros: 1000005 microseconds split into 1 and 5 and must print
  // as 1.000005.
  text += "Time " + Dec(static_cast<uint64_t>(now / 1000000)) + "." +
          Padded(static_cast<uint64_t>(now % 1000000), 6, '0') + " s\r\n";
  // Bits 24 to 26 choose the text, so a csr of 0x02000000 gives index 2, Exception processing.
  text += "CSR " + Hex(csr, 8) + ", " + kStateTexts[(csr >> 24) & 7] + "\r\n";
  text += "Current PSO " + Hex(core_.Reg(sysreg::kCurrentPso, 3), 6) + ", process table " +
          Dec(used(static_cast<uint32_t>(core_.Reg(sysreg::kProcessTable, 3)), tableLength, 4)) + " of " +
          Dec(tableLength) + " slots used\r\n";
  text += "Descriptors " + Dec(objects.UsedEntries()) + " of " + Dec(objects.TableLimit()) + " used\r\n";
  text += "Free memory " + Dec(objects.FreeUnits() * 32) + " bytes in " + Dec(objects.FreeSegmentCount()) +
          " segments, largest " + Dec(objects.LargestFreeUnits() * 32) + "\r\n";
  text += "Processes " + Dec(processes.size()) + ": " + Dec(active) + " active, " + Dec(suspended) +
          " suspended, " + Dec(processes.size() - active - suspended) + " not created\r\n";
  text += "Interrupts " +
          Dec(used(static_cast<uint32_t>(core_.Reg(sysreg::kInterruptTable, 3)), interrupts, 8)) + " of " +
          Dec(interrupts) + " entries in use\r\n";
  text += "Breakpoint log " + Dec(core_.BreakpointCount()) + " entries, error log " +
          Dec(core_.ErrorCount()) + " records\r\n";
  if (core_.Flash()) text += "Flash files " + Dec(core_.Flash()->FileCount()) + "\r\n";
  Answer(text, out);
}

// The maximum is widened before the shift, since shifting a 32-bit value by 32 is undefined. A
// maximum of 0x20 and a minimum of 5 give 0000002000000005.
void Monitor::Performance(const Command&, std::string& out) {
  const PerformanceSample p = core_.Performance(services_.NowUs());
  // First number: the average; second: maximum in the high and minimum in the
  // low 32 bits.
  Answer(Hex(p.average, 16) + " " + Hex(uint64_t{p.maximum} << 32 | p.minimum, 16) + "\r\n", out);
}

// The separator goes between entries and not after the last: cores 0 and 1 give 00, CR LF, 01,
// which is 6 characters and a count of 7.
void Monitor::ListCores(const Command&, std::string& out) {
  std::string list;
  for (int id : services_.CoreIds()) {
    if (!list.empty()) list += "\r\n";
    list += Hex(static_cast<uint64_t>(id), 2);
  }
  // The count includes the end byte.
  out += '\n';
  out += Hex(list.size() + 1, 16) + "\r\n" + list;
  out += static_cast<char>(EndByte());
}

// Without flash the list stays empty and the reply keeps its form: a count of 0, CR LF and the end
// byte.
void Monitor::ListFiles(const Command&, std::string& out) {
  std::string list;
  if (core_.Flash()) {
    for (const std::string& line : core_.Flash()->CatalogueLines()) {
      if (!list.empty()) list += "\r\n";
      list += line;
    }
  }
  // The count leaves the end byte out.
  out += '\n';
  out += Hex(list.size(), 16) + "\r\n" + list;
  out += static_cast<char>(EndByte());
}

// Each record follows its own 16-digit length, and a length of 0 ends the list, so the host needs
// no total. A one-letter name with selector 1A makes 1 + 1 + 2 + 4 + 16 = 24 characters, sent as
// hex 18.
void Monitor::ListProcesses(const Command&, std::string& out) {
  out += '\n';
  for (const ProcessRecord& p : core_.LiveProcesses()) {
    const std::string record =
        p.name + " " + Hex(p.imageSelector, 1) + "    " + Hex(core_.PsoOf(p.imageSelector), 16);
    out += Hex(record.size(), 16) + record;
  }
  out += Hex(0, 16) + "\r\n";
  out += static_cast<char>(EndByte());
}

// With the count first and a fixed 16 digits plus CR LF per entry, the host can work out the
// length: 3 entries add 3 * 18 = 54 characters.
void Monitor::ReadBreakpoints(const Command&, std::string& out) {
  const auto entries = core_.TakeBreakpointLog();
  out += '\n';
  out += Hex(entries.size(), 16) + "\r\n";
  for (const BreakpointLogEntry& e : entries) out += Hex(e.codeOffset, 8) + Hex(e.psoSelector, 8) + "\r\n";
  out += static_cast<char>(EndByte());
}

// A second argument is accepted for CP alone: CP 1A 5 passes, RP 1A 5 is refused, and CP 1A
// creates the process with parameter 0.
void Monitor::ProcessControl(const Command& c, std::string& out) {
  uint64_t selector = 0, parameter = 0;
  const bool withParameter = c.letters == "CP" && c.args.size() == 2;
  if (c.args.empty() || c.args.size() > (withParameter ? 2u : 1u) || !HexArg(c.args[0], 6, selector) ||
      (withParameter && !HexArg(c.args[1], 8, parameter))) {
    return Message("Invalid parameter", out);
  }
  const auto s = static_cast<uint32_t>(selector);
  ProcessResult result = ProcessResult::kNoProcess;
  if (c.letters == "RP") result = core_.RunProcess(s);
  if (c.letters == "SP") result = core_.StopProcess(s);
  if (c.letters == "KP") result = core_.KillProcess(s);
  if (c.letters == "CP") result = core_.CreateProcess(s, static_cast<uint32_t>(parameter));
  StatusAnswer(result == ProcessResult::kOk, out);
}

// Four characters whatever the outcome, so the reply keeps its length; five
// when the target is set to answer as monitors that pad the status do.
void Monitor::StatusAnswer(bool ok, std::string& out) const {
  std::string status = ok ? "OK" : "ER";
  // The blank goes before CR LF, so the reply still finishes with the line end.
  if (services_.FiveCharacterStatus()) status += ' ';
  Answer(status + "\r\n", out);
}

// Size is decimal, attributes and task are hex. Their limits of two and four digits match the
// 8-bit and 16-bit casts below, so the casts lose nothing.
void Monitor::CreateObject(const Command& c, std::string& out) {
  uint64_t size = 0, attributes = 0, task = 0;
  if (c.args.size() != 3 || !DecArg(c.args[0], 0xFFFFFFFF, size) || !HexArg(c.args[1], 2, attributes) ||
      !HexArg(c.args[2], 4, task)) {
    return Message("Invalid parameter", out);
  }
  const auto selector =
      core_.CreateObject(size, static_cast<uint8_t>(attributes), static_cast<uint16_t>(task));
  if (!selector) return Message("Not enough memory", out);
  Answer("OK " + Hex(*selector, 16) + "\r\n", out);
}

void Monitor::DeleteObject(const Command& c, std::string& out) {
  uint64_t selector = 0;
  if (c.args.size() != 1 || !HexArg(c.args[0], 6, selector)) return Message("Invalid parameter", out);
  StatusAnswer(core_.DeleteObject(static_cast<uint32_t>(selector)), out);
}

void Monitor::LoadFile(const Command& c, std::string& out) {
  FlashStore* flash = core_.Flash();
  if (!flash) return Message("No flash on this core", out);
  const auto* file = flash->Find(c.rest);
  if (!file) return Message("File " + c.rest + " not found", out);
  const auto selector = core_.CreateObject(file->size(), 0x3E, 0);  // DPL 3, readable, writable
  if (!selector) return Message("Not enough memory", out);
  core_.WriteObject(*selector, 0, file->data(), file->size());
  Message("File " + c.rest + " loaded into object " + Hex(*selector, 6), out);
}

void Monitor::SaveFile(const Command& c, std::string& out) {
  FlashStore* flash = core_.Flash();
  if (!flash) return Message("No flash on this core", out);
  uint64_t selector = 0;
  // The split is at the first blank, so 1A my file means selector 1A and the name my file. A
  // selector with no blank after it is refused.
  const size_t blank = c.rest.find(' ');
  if (blank == std::string::npos || !HexArg(c.rest.substr(0, blank), 6, selector)) {
    return Message("Invalid parameter", out);
  }
  const std::string name = c.rest.substr(c.rest.find_first_not_of(' ', blank));
  // The length comes from descriptors in target memory, which can claim far more than exists, so
  // it is bounded before a buffer of that size is allocated.
  const auto length = core_.Objects().Length(static_cast<uint32_t>(selector));
  // The flash holds at most its own size.
  if (!length || *length > kFlashSize) return Message("Invalid selector", out);
  std::vector<uint8_t> bytes(*length);
  core_.ReadObject(static_cast<uint32_t>(selector), 0, bytes.data(), bytes.size());
  flash->Save(name, std::move(bytes));
  Message("Object " + Hex(selector, 6) + " saved to file " + name, out);
}

void Monitor::DeleteFile(const Command& c, std::string& out) {
  FlashStore* flash = core_.Flash();
  if (!flash) return Message("No flash on this core", out);
  Message(flash->Remove(c.rest) ? "File " + c.rest + " deleted" : "File " + c.rest + " not found", out);
}

// Both checks return before EraseAll, so a wrong code changes nothing. SyncFlashDataArray comes
// last and runs with the store already erased.
void Monitor::EraseFlash(const Command& c, std::string& out) {
  FlashStore* flash = core_.Flash();
  if (!flash) return Message("No flash on this core", out);
  if (!flash->CodeMatches(c.rest)) return Message("Wrong security code", out);
  flash->EraseAll();
  core_.SyncFlashDataArray();
  Message("Flash erased", out);
}

void Monitor::Help(const Command&, std::string& out) {
  std::string text;
  for (const Entry& e : Commands()) text += std::string(e.help) + "\r\n";
  Answer(text, out);
}

}  // namespace veltrane::sim
