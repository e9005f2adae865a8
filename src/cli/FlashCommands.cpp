// The flash file store (RF, WF, DF, EA) and the autorun table.
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <functional>
#include <iostream>
#include <limits>
#include <map>
#include <optional>
#include <sstream>

#include "cli/CliCommands.h"
#include "common/Cp1251.h"
#include "link/HexText.h"
#include "link/ObjectTransfer.h"
#include "ops/Autorun.h"
#include "ops/ObjectFiles.h"
#include "ops/ObjectVerify.h"
#include "pages/DescriptorTable.h"
#include "pages/ProcessLists.h"

namespace veltrane::cli {

namespace {

const std::vector<std::string> kAutorunHeadings = {"Process name", "CPU", "Parameter", "Run"};

// The monitor's report of a flash operation goes where unrequested output
// goes: to stderr, not into the data.
void PassAnswer(CliSession& session, std::string answer, std::string_view hidden = {}) {
  if (!hidden.empty()) {
    for (size_t at = answer.find(hidden); at != std::string::npos; at = answer.find(hidden, at + hidden.size())) {
      answer.replace(at, hidden.size(), std::string(hidden.size(), '*'));
    }
  }
  while (!answer.empty() && (answer.front() == '\n' || answer.front() == '\r')) answer.erase(0, 1);
  if (!session.options().quiet && !answer.empty()) {
    std::cerr << Cp1251ToUtf8(answer) << (answer.back() == '\n' ? "" : "\n") << std::flush;
  }
}

// A flash file name as the monitor takes it: one word of target text.
std::string FlashName(const std::string& text) {
  const auto bytes = Utf8ToCp1251(text);
  const bool word = bytes && !bytes->empty() &&
                    std::none_of(bytes->begin(), bytes->end(), [](char c) {
                      return static_cast<uint8_t>(c) <= ' ' || c == 0x7F;
                    });
  if (!word) throw UsageError("NAME must be one word of text the target's code page can hold: " + text);
  return *bytes;
}

std::vector<std::string> Catalogue(CliSession& session) {
  const auto files = session.channel().ListFiles(session.route());
  if (!files) Fail("Files not read", files.error());
  return *files;
}

// What a command did, on stderr as the monitor's answers are.
void Report(CliSession& session, const std::string& line) {
  if (!session.options().quiet) std::cerr << line << "\n" << std::flush;
}

}  // namespace

// The names only: a catalogue line may carry more (a size column), and the
// names are what `flash get` and `flash delete` take.
void ListFlashFiles(CliSession& session) {
  std::vector<std::vector<std::string>> rows;
  for (const std::string& line : Catalogue(session)) {
    if (std::string name = FlashFileName(line); !name.empty()) rows.push_back({Cp1251ToUtf8(name)});
  }
  session.PrintTable({"File"}, rows);
}

namespace {

void RequireListed(CliSession& session, const std::string& bytes, const std::string& name) {
  if (!CatalogueLists(Catalogue(session), bytes)) throw Failure("no file " + name + " in the flash");
}

// The objects of the descriptor table by selector, with their lower links:
// a first segment has none.
std::map<uint32_t, uint32_t> ObjectRows(CliSession& session) {
  const auto page = ReadDescriptorTable(session.channel(), session.route());
  if (!page.read || !page.complete) throw Failure("Descriptor Table not read: the target's reply was short or missing");
  std::map<uint32_t, uint32_t> objects;
  for (const DescriptorRecord& record : page.records) {
    if (IsObjectRow(record)) objects.emplace(record.number, record.entry.lowerLink & 0xFFFFFF);
  }
  return objects;
}

// The selectors an answer names: words of six hex digits.
std::vector<uint32_t> NamedSelectors(const std::string& answer) {
  std::vector<uint32_t> named;
  auto wordChar = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
  for (size_t at = 0; at < answer.size();) {
    if (!wordChar(answer[at])) {
      ++at;
      continue;
    }
    size_t end = at;
    while (end < answer.size() && wordChar(answer[end])) ++end;
    const std::string word = answer.substr(at, end - at);
    if (word.size() == 6 && std::all_of(word.begin(), word.end(), [](char c) {
          return std::isxdigit(static_cast<unsigned char>(c));
        })) {
      named.push_back(static_cast<uint32_t>(ParseHex(word)));
    }
    at = end;
  }
  return named;
}

// After a WF: the catalogue must list the name.
void RequireStored(CliSession& session, uint32_t selector, const std::string& bytes,
                   const std::string& name) {
  if (!CatalogueLists(Catalogue(session), bytes)) {
    throw Failure("File " + name + " not stored: WF " + Hex(selector, 6) + " " + name +
                  " was sent, but the catalogue does not list " + name);
  }
  Report(session, "File " + name + " stored: the catalogue lists it");
}

struct MadeObject {
  uint32_t selector = 0;
  std::optional<uint32_t> length;  // when it was asked already
};

// The object RF made, proved new: one the table did not hold before RF and
// that is there now. The monitor's answer names it where it can (then one
// GL proves it); else it is the one first segment the table gained. Several
// candidates prove none, and nothing is taken.
MadeObject LoadedObject(CliSession& session, const std::map<uint32_t, uint32_t>& before,
                        const std::string& answer, const std::string& name) {
  std::vector<MadeObject> named;
  for (uint32_t selector : NamedSelectors(answer)) {
    if (selector == 0 || before.contains(selector)) continue;
    const LinkResult<uint32_t> length = session.channel().GetObjectLength(session.route(), selector);
    if (length && *length > 0) named.push_back({selector, *length});
  }
  if (named.size() == 1) return named.front();
  std::vector<uint32_t> made;
  for (const auto& [selector, lowerLink] : ObjectRows(session)) {
    if (!before.contains(selector) && lowerLink == 0) made.push_back(selector);
  }
  if (made.empty()) throw Failure("File " + name + " not loaded: no new object in the descriptor table");
  if (made.size() > 1) {
    std::string list;
    for (uint32_t selector : made) list += (list.empty() ? "" : ", ") + Hex(selector, 6);
    throw Failure("File " + name + " loaded, but the descriptor table gained " + Dec(made.size()) +
                  " objects (" + list + "): none was taken as the file's, none was deleted");
  }
  return {made.front(), std::nullopt};
}

// Reads the object RF made, as long as GL says or `limit` when that is
// less, and deletes the object again whatever the read came to. The bytes
// read whole go to `take`, also when the delete then fails.
void TakeLoadedObject(CliSession& session, const MadeObject& object,
                      const std::function<void(const std::vector<uint8_t>&)>& take,
                      uint32_t limit = std::numeric_limits<uint32_t>::max()) {
  Channel& channel = session.channel();
  const uint32_t selector = object.selector;
  const LinkResult<uint32_t> length = object.length ? LinkResult<uint32_t>(*object.length)
                                                    : channel.GetObjectLength(session.route(), selector);
  std::vector<uint8_t> bytes;
  RangeTransfer read;
  if (length && *length > 0) {
    const uint32_t count = std::min(*length, limit);
    TerminalProgress progress(session.options().quiet);
    progress.SetRange(0, count);
    read = ReadObjectRange(channel, session.route(), selector, 0, count, bytes,
                           [&progress](uint32_t done) { return progress.Moved(done, done); });
    // The range tells of the pieces before its last only.
    if (read.ok()) progress.Moved(count, count);
  }
  const LinkStatus deleted = channel.DeleteObject(session.route(), selector);
  if (!length) Fail("object " + Hex(selector, 6) + " not read", length.error());
  if (*length == 0) throw Failure("object " + Hex(selector, 6) + " not read: its length is 0");
  if (read.end == RangeTransfer::End::kStopped) throw Interrupted();
  if (!read.ok()) {
    throw Failure("object " + Hex(selector, 6) + " not read" + (read.error ? ": " + read.error->Describe() : ""));
  }
  take(bytes);
  if (!deleted) Fail("Object " + Hex(selector, 6) + " not deleted", deleted.error());
}

// "Load file to memory" (RF) of a listed file: the object it made.
MadeObject LoadFlashFile(CliSession& session, const std::string& bytes, const std::string& name) {
  Channel& channel = session.channel();
  RequireListed(session, bytes, name);
  const std::map<uint32_t, uint32_t> before = ObjectRows(session);
  if (const LinkStatus loaded = channel.LoadFile(session.route(), bytes); !loaded) {
    Fail("File " + name + " not loaded", loaded.error());
  }
  const std::string answer = ReadMonitorAnswer(channel);
  PassAnswer(session, answer);
  return LoadedObject(session, before, answer, name);
}

struct GetArguments {
  std::string name, output;
  std::string bytes;
};

// "Load file to memory" (RF): the monitor makes a new object of the file.
// With -o the object is saved to FILE and deleted again.
void Get(CliSession& session, const GetArguments& a) {
  if (session.options().json && a.output == "-") {
    throw UsageError("--json prints on standard output: give -o a file");
  }
  const MadeObject object = LoadFlashFile(session, a.bytes, a.name);
  if (a.output.empty()) {
    session.Print(Hex(object.selector, 6) + "\n", {{"Selector", Hex(object.selector, 6)}});
    return;
  }
  TakeLoadedObject(session, object,
                   [&a](const std::vector<uint8_t>& bytes) { WriteOutput(a.output, bytes); });
}

struct PutArguments {
  std::string input, name;
  std::string bytes;  // the flash name in target text
  std::vector<uint8_t> content;
  bool verify = false;
};

// --verify: what the flash holds under the name comes back as `flash get`
// brings it, into an object deleted again, and its first bytes are compared
// with FILE's. The target's objects hold whole units of 32 bytes, so the
// flash file may be longer by its padding. A read-back that fails is no
// verify, whatever its reason.
void VerifyFlashFile(CliSession& session, const PutArguments& a) {
  const std::string what = "flash file " + a.name;
  std::vector<uint8_t> back;
  const auto limit = static_cast<uint32_t>(a.content.size());
  try {
    TakeLoadedObject(
        session, LoadFlashFile(session, a.bytes, a.name),
        [&back](const std::vector<uint8_t>& b) { back = b; }, limit);
  } catch (const LinkFailure& e) {
    throw LinkFailure(what + ": not verified: " + e.what());
  } catch (const Failure& e) {
    throw Failure(what + ": not verified: " + e.what());
  }
  EndVerify(session, CompareReadBack(a.content, back), what);
  if (session.options().json) session.Print({}, {{"Verified", true}});
}

// The file goes into a new object ("Load object"), the object into the flash
// ("Save object to flash"), and the object is deleted again; the catalogue
// must then list the name.
void Put(CliSession& session, const PutArguments& a) {
  Channel& channel = session.channel();
  LoadResult loaded;
  {
    TerminalProgress progress(session.options().quiet);
    loaded = LoadObject(channel, session.route(), a.content, ObjectProperties{}, progress);
  }
  if (loaded.end == TransferEnd::kCancelled) {
    std::cerr << LoadLine(loaded) << "\n";
    throw Interrupted();
  }
  if (loaded.end != TransferEnd::kDone) throw Failure(WithReason(LoadLine(loaded), loaded.linkError));
  const LinkStatus saved = channel.SaveToFlash(session.route(), loaded.selector, a.bytes);
  if (saved) PassAnswer(session, ReadMonitorAnswer(channel));
  const LinkStatus deleted = channel.DeleteObject(session.route(), loaded.selector);
  if (!saved) Fail("Object " + Hex(loaded.selector, 6) + " not saved to the flash", saved.error());
  if (!deleted) Fail("Object " + Hex(loaded.selector, 6) + " not deleted", deleted.error());
  RequireStored(session, loaded.selector, a.bytes, a.name);
  if (a.verify) VerifyFlashFile(session, a);
}

struct SaveArguments {
  std::string selector, name;
  uint32_t key = 0;
  std::string bytes;  // the flash name in target text
};

// "Save object to flash" (WF) for an object the descriptor table holds, as
// the Descriptor Table's row offers it.
void SaveObjectToFlash(CliSession& session, const SaveArguments& a) {
  if (!ObjectRows(session).contains(a.key)) {
    throw Failure("no object " + Hex(a.key, 6) + " in the descriptor table");
  }
  const LinkStatus saved = session.channel().SaveToFlash(session.route(), a.key, a.bytes);
  if (!saved) Fail("Object " + Hex(a.key, 6) + " not saved to the flash", saved.error());
  PassAnswer(session, ReadMonitorAnswer(session.channel()));
  RequireStored(session, a.key, a.bytes, a.name);
}

void DeleteFile(CliSession& session, const GetArguments& a) {
  RequireListed(session, a.bytes, a.name);
  if (const LinkStatus deleted = session.channel().DeleteFile(session.route(), a.bytes); !deleted) {
    Fail("File " + a.name + " not deleted", deleted.error());
  }
  if (CatalogueLists(Catalogue(session), a.bytes)) {
    throw Failure("File " + a.name + " not deleted: DF " + a.name +
                  " was sent, but the catalogue still lists it");
  }
  Report(session, "File " + a.name + " deleted: the catalogue no longer lists it");
}

// The security code: a line of standard input, not echoed on a terminal.
std::string SecurityCode() {
  const bool terminal = isatty(STDIN_FILENO) == 1;
  termios saved{};
  if (terminal) {
    std::cerr << "Security code :" << std::flush;
    tcgetattr(STDIN_FILENO, &saved);
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    tcsetattr(STDIN_FILENO, TCSANOW, &quiet);
  }
  std::string code;
  std::getline(std::cin, code);
  if (terminal) {
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    std::cerr << "\n";
  }
  if (!code.empty() && code.back() == '\r') code.pop_back();
  return code;
}

struct EraseArguments {
  bool yes = false;
  std::string code;
};

void EraseAll(CliSession& session, EraseArguments& a) {
  Channel& channel = session.channel();
  const LinkStatus sent = channel.EraseFlash(session.route(), a.code);
  // The monitor echoes the code: it is shown masked, and no copy outlives the request.
  PassAnswer(session, ReadMonitorAnswer(channel), a.code);
  std::fill(a.code.begin(), a.code.end(), '\0');
  if (!sent) Fail("flash not erased", sent.error());
}

void ShowAutorun(CliSession& session) {
  std::vector<std::vector<std::string>> rows;
  const AutorunReadResult read = ReadAutorunTable(session.channel(), session.settings().selectors);
  if (!read.complete()) throw Failure(AutorunReadFailureText(read));
  for (const AutorunRow& row : read.rows) {
    std::vector<std::string> cells(row.cells.begin(), row.cells.end());
    cells[kAutorunName] = Cp1251ToUtf8(cells[kAutorunName]);
    rows.push_back(std::move(cells));
  }
  session.PrintTable(kAutorunHeadings, rows,
                     {JsonForm::kText, JsonForm::kHex, JsonForm::kHex, JsonForm::kYesNo});
}

// The table as `autorun show` prints it: tab-separated lines of name, CPU
// (hex), parameter (hex) and Yes or No; its heading line may stay. A text
// with no lines (a failed `autorun show` writes none) or with no entries is
// refused: writing it would erase the table, which only --erase asks for.
std::vector<AutorunRow> ParseAutorunLines(const std::string& text, const std::string& source) {
  std::vector<AutorunRow> rows;
  bool anyLine = false;
  std::istringstream lines(text);
  std::string lineText;
  for (size_t number = 1; std::getline(lines, lineText); ++number) {
    if (!lineText.empty() && lineText.back() == '\r') lineText.pop_back();
    if (lineText.empty()) continue;
    anyLine = true;
    std::vector<std::string> cells;
    std::istringstream fields(lineText);
    for (std::string cell; std::getline(fields, cell, '\t');) cells.push_back(cell);
    if (rows.empty() && cells == kAutorunHeadings) continue;
    const std::string where = "line " + std::to_string(number) + ": ";
    if (cells.size() != kAutorunColumns) throw UsageError(where + "want 4 tab-separated fields: name, CPU, parameter, Run");
    AutorunRow row;
    const auto name = Utf8ToCp1251(cells[0]);
    if (!name || name->empty() || name->size() >= kAutorunNameLimit || name->find('\0') != std::string::npos) {
      throw UsageError(where + "the process name must be 1 to " + std::to_string(kAutorunNameLimit - 1) +
                       " characters of the target's code page");
    }
    row[kAutorunName] = *name;
    row[kAutorunCpu] = Hex(HexArgument(cells[1], where + "CPU", 0xFF), 2);
    row[kAutorunParameter] = Hex(HexArgument(cells[2], where + "parameter", 0xFFFFFFFF), 8);
    if (cells[3] != "Yes" && cells[3] != "No") throw UsageError(where + "Run must be Yes or No");
    row[kAutorunRun] = cells[3];
    rows.push_back(std::move(row));
  }
  if (!anyLine) throw UsageError(source + " is empty: no autorun table to write");
  if (rows.empty()) {
    throw UsageError(source + " holds no entries: that would erase the autorun table; --erase does that");
  }
  if (rows.size() > kAutorunMaxEntries) {
    throw UsageError("the autorun table holds at most " + std::to_string(kAutorunMaxEntries) + " entries");
  }
  return rows;
}

struct AutorunArguments {
  std::string input;
  bool erase = false;
  std::vector<AutorunRow> rows;  // none with --erase
};

// As the editor's OK: nothing is written when the table would not change;
// else the sector is erased, programmed and read back to compare.
void SetAutorun(CliSession& session, const AutorunArguments& a) {
  Channel& channel = session.channel();
  const SystemSelectors& selectors = session.settings().selectors;
  const AutorunImageResult image = AutorunImage(a.rows);
  if (image.image.empty()) throw Failure(image.refused);
  // The whole table is given, so a table that could not be read is written over.
  const AutorunReadResult current = ReadAutorunTable(channel, selectors);
  if (current.complete() && AutorunImage(current.rows).image == image.image) return;
  const AutorunWriteResult written =
      ProgramAutorunImage(channel, selectors, image.image, [&channel](int ms) { channel.Pause(ms); });
  if (!written.ok()) throw Failure(AutorunFailureText(written));
}

}  // namespace

void AddFlashCommands(CLI::App& app, CommandLine& line) {
  auto* flash = app.add_subcommand("flash", "The flash file store.");
  flash->require_subcommand(1);
  flash->add_subcommand("list", "List the flash files by name, one per line (also: files).")
      ->callback([&line] { line.action = ListFlashFiles; });
  {
    auto a = Arguments<GetArguments>();
    auto* c = flash->add_subcommand(
        "get", "Load a flash file into a new object (\"Load file to memory\"); prints its selector, or with -o "
               "saves it to FILE and deletes the object again.");
    c->add_option("NAME", a->name, "the flash file: the first word of its catalogue line")->required();
    c->add_option("-o,--output", a->output, "save the file's bytes to FILE, - for standard output")
        ->type_name("FILE");
    c->callback([&line, a] {
      a->bytes = FlashName(a->name);
      line.action = [a](CliSession& s) { Get(s, *a); };
    });
  }
  {
    auto a = Arguments<PutArguments>();
    auto* c = flash->add_subcommand("put", "Store FILE in the flash as NAME (default: FILE's name).");
    c->add_option("FILE", a->input, "the bytes to store, - for standard input")->required();
    c->add_option("NAME", a->name, "the flash file's name");
    c->add_flag("--verify", a->verify, kVerifyHelp);
    c->callback([&line, a] {
      if (a->name.empty()) {
        if (a->input == "-") throw UsageError("NAME is needed when FILE is standard input");
        a->name = std::filesystem::path(a->input).filename().string();
      }
      a->bytes = FlashName(a->name);
      a->content = ReadLoadInput(a->input, kMaxObjectBytes);
      line.action = [a](CliSession& s) { Put(s, *a); };
    });
  }
  {
    auto a = Arguments<SaveArguments>();
    auto* c = flash->add_subcommand("save",
                                    "Store an object of the descriptor table in the flash as NAME, as "
                                    "\"Save object to flash\".");
    c->add_option("SELECTOR", a->selector, "the object's selector (hex)")->required();
    c->add_option("NAME", a->name, "the flash file's name")->required();
    c->callback([&line, a] {
      a->key = static_cast<uint32_t>(HexArgument(a->selector, "SELECTOR", 0xFFFFFF));
      if (a->key == 0) throw UsageError("SELECTOR must not be 0");
      a->bytes = FlashName(a->name);
      line.action = [a](CliSession& s) { SaveObjectToFlash(s, *a); };
    });
  }
  {
    auto a = Arguments<GetArguments>();
    auto* c = flash->add_subcommand("delete", "Delete a flash file.");
    c->add_option("NAME", a->name, "the flash file: the first word of its catalogue line")->required();
    c->callback([&line, a] {
      a->bytes = FlashName(a->name);
      line.action = [a](CliSession& s) { DeleteFile(s, *a); };
    });
  }
  {
    auto a = Arguments<EraseArguments>();
    auto* c = flash->add_subcommand(
        "erase-all", "Erase the entire flash. The security code is read from the first line of stdin.");
    c->add_flag("--yes", a->yes, "confirm the erase")->required();
    c->callback([&line, a] {
      a->code = SecurityCode();
      if (a->code.empty()) throw UsageError("no security code on standard input");
      line.action = [a](CliSession& s) { EraseAll(s, *a); };
    });
  }

  auto* autorun = app.add_subcommand("autorun", "The autorun table in the flash's first sector.");
  autorun->require_subcommand(1);
  autorun->add_subcommand("show", "The autorun table: process name, CPU, parameter and Run.")
      ->callback([&line] { line.action = ShowAutorun; });
  {
    auto a = Arguments<AutorunArguments>();
    auto* c = autorun->add_subcommand(
        "set",
        "Program the autorun table from FILE (- for stdin), lines as `autorun show` prints them, and "
        "verify it by reading it back; --erase writes an empty table instead.");
    c->add_option("FILE", a->input, "the table's lines, at least one entry");
    c->add_flag("--erase", a->erase, "erase the table: no entries, no FILE");
    c->callback([&line, a] {
      if (a->erase && !a->input.empty()) throw UsageError("--erase writes an empty table and takes no FILE");
      if (!a->erase) {
        if (a->input.empty())
          throw UsageError("FILE is needed: the table to write (--erase for an empty one)");
        const std::vector<uint8_t> bytes = ReadInputFile(a->input);
        a->rows = ParseAutorunLines(std::string(bytes.begin(), bytes.end()),
                                    a->input == "-" ? "standard input" : "FILE " + a->input);
      }
      line.action = [a](CliSession& s) { SetAutorun(s, *a); };
    });
  }
}

}  // namespace veltrane::cli
