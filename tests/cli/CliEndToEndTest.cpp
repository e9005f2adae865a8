// veltrane-cli as a script runs it: the real executable against
// veltrane-target on a pseudo-terminal, through the real serial backend.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <regex>
#include <set>

#include "cli/CliProcess.h"
#include "e2e/TargetProcess.h"
#include "link/HexText.h"
#include "pages/DescriptorTable.h"
#include "process/PsoLayout.h"

namespace veltrane {
namespace {

using test::CliResult;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A path that cannot be opened reads as an empty string, so a missing output shows up as a failed
// comparison in the caller and not as an exception.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces what the path held. The temporary stream closes at the end of the statement, so the
// bytes are there for the next command that is run, and zero bytes survive because the string
// carries its length.
void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// The standard fixes the sequence of this generator, so the same count and seed give the same
// bytes on each run and a failure can be repeated. Each byte is the low eight bits of one draw.
std::string RandomBytes(size_t count, unsigned seed) {
  std::mt19937 random(seed);
  std::string bytes(count, '\0');
  for (char& b : bytes) b = static_cast<char>(random());
  return bytes;
}

// Splits at newlines and drops whatever follows the last one: "a\nb" gives just "a". A line count
// therefore also checks that the last line was ended.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

// Takes off line ends but no spaces or tabs; the tests use it to turn a printed selector line into
// an argument for the next command.
std::string Trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// One veltrane-target per test, so that each test sees the target as it starts.
class CliEndToEnd : public ::testing::Test {
 protected:
  // A derived fixture passes the target's options here, because the target is started while the
  // members are built, before SetUp runs.
  explicit CliEndToEnd(const QStringList& targetArguments = {}) : target_(targetArguments) {}

  // The checks stand here and not in the constructor because a fatal assertion needs a function it
  // can return from, and one that fails in SetUp keeps the test body from running.
  void SetUp() override {
    ASSERT_FALSE(target_.path().empty()) << "veltrane-target did not start";
    ASSERT_TRUE(dir_.isValid());
  }

  // An empty name gives the temporary directory itself, which one test below lists.
  std::string Path(const std::string& name) const {
    return dir_.filePath(QString::fromStdString(name)).toStdString();
  }

  // The tool on the target's pty with a settings file of its own.
  std::vector<std::string> Line(std::vector<std::string> arguments) const {
    // The settings file lies in the temporary directory and does not exist unless something writes
    // it, so the settings of whoever runs the tests cannot change a result. The test's own
    // arguments come last, so options such as --json follow the device.
    std::vector<std::string> line = {"--settings", Path("Veltrane.ini"), "--device", target_.path()};
    line.insert(line.end(), arguments.begin(), arguments.end());
    return line;
  }
  // Each call is a process of its own that opens the device anew. What one command leaves for the
  // next is therefore in the target or in files, never in the tool's memory.
  CliResult Cli(std::vector<std::string> arguments, std::string input = {}) const {
    return test::RunCli(Line(std::move(arguments)), std::move(input));
  }
  // The standard output of a command that must succeed.
  std::string Ok(std::vector<std::string> arguments, std::string input = {}) const {
    // The arguments are copied, not moved, because the failure message still prints them. The
    // check is not fatal, since the function has to return a value; a caller goes on with whatever
    // output there was.
    const CliResult result = Cli(arguments, std::move(input));
    EXPECT_EQ(result.status, 0) << ::testing::PrintToString(arguments) << "\n" << result.err;
    return result.out;
  }

  // The objects of the descriptor table, by selector.
  std::set<std::string> Objects() const {
    std::set<std::string> objects;
    // A row starts with a selector of six digits, which is what the substring takes. Comparing two
    // such sets, taken before and after a command, shows both an object left behind and one
    // deleted by mistake.
    for (const std::string& row : Lines(Ok({"descriptors"}))) {
      if (row.find("\tObject\t") != std::string::npos) objects.insert(row.substr(0, 6));
    }
    return objects;
  }

  test::TargetProcess target_;
  QTemporaryDir dir_;
};

TEST_F(CliEndToEnd, TableCommandsPrintThePagesUnderTheirHeadings) {
  struct Case {
    std::vector<std::string> command;
    std::string heading;
    std::string row;  // one row the simulated target is known to give
  };
  // An empty row means that only the heading is checked. The other rows may be cut short where the
  // rest is of no interest, as in "demo\t000030\t", which leaves the PSO column open.
  const Case cases[] = {
      {{"cores"}, "Core\tLink", "02\trouted"},
      {{"registers"}, "Register\tValue", "CPU Number\t1"},
      {{"--core", "03", "registers"}, "Register\tValue", "CPU Number\t3"},
      {{"descriptors"}, "Selector\tType\tDPL\tAttributes", "000003\tObject\t0\tRE,WE\t0000"},
      {{"interrupts"}, "Interrupt\tProcess selector\tProcedure index", "0\t000008\t0"},
      {{"errors"}, "Description\tCode\tProcess\tSelector", ""},
      {{"processes"}, "Process\tSelector\tPSO", "demo\t000030\t"},
      {{"files"}, "File", "readme.txt"},
      {{"flash", "list"}, "File", "shell.bin"},
      {{"autorun", "show"}, "Process name\tCPU\tParameter\tRun", ""},
  };
  for (const Case& c : cases) {
    const std::string out = Ok(c.command);
    EXPECT_THAT(out, StartsWith(c.heading)) << ::testing::PrintToString(c.command);
    if (!c.row.empty()) {
      // The newline in front ties the text to the start of a line after the heading; "02\trouted"
      // in the middle of another row would not count.
      EXPECT_THAT(out, HasSubstr("\n" + c.row)) << ::testing::PrintToString(c.command);
    }
  }
  EXPECT_THAT(Ok({"status"}), StartsWith("Core 01 of 4, monitor version 1.0\n"));
  EXPECT_THAT(Ok({"--core", "02", "status"}), StartsWith("Core 02 of 4"));
  // Listing devices needs no open link, so this runs without the fixture's --device argument.
  EXPECT_THAT(test::RunCli({"devices"}).out, HasSubstr("VELTRANE-SIM\t"))
      << "the in-process target is listed";
}

TEST_F(CliEndToEnd, JsonOutputIsOneArrayKeyedByTheColumnHeadings) {
  // This JSON type sorts an object's keys by name, so the test can count the keys but not check
  // their order. The order is checked further down with the ordered type.
  const auto table = nlohmann::json::parse(Ok({"--json", "descriptors"}));
  ASSERT_TRUE(table.is_array());
  // Row 3 is indexed below; indexing past the end of a const array is undefined, so a short table
  // has to end the test here.
  ASSERT_GT(table.size(), 3u);
  for (const auto& row : table) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : row.items()) keys.push_back(key);
    ASSERT_EQ(keys.size(), kDescriptorHeadings.size());
  }
  EXPECT_EQ(table[3]["Selector"], "000003");
  EXPECT_EQ(table[3]["Type"], "Object");
  EXPECT_EQ(table[3]["Base"], "1FFFFFFFFF80");

  const auto processes = nlohmann::json::parse(Ok({"--json", "processes"}));
  // The process is searched for by name, as its position in the list is not part of what is
  // promised. The assertion that follows guards the dereference.
  const auto demo =
      std::find_if(processes.begin(), processes.end(), [](const auto& p) { return p["Process"] == "demo"; });
  ASSERT_NE(demo, processes.end());
  EXPECT_EQ((*demo)["Selector"], "000030");

  const auto pso = nlohmann::json::parse(Ok({"--json", "pso", "23"}));
  EXPECT_EQ(pso["Header"]["Context stack pointer"], "00000630h");
  EXPECT_FALSE(pso["Export table"].empty());
}

// The order of the keys is part of what is checked.
using OrderedJson = nlohmann::ordered_json;

// The key tables of docs/json.md by section: the heading's text without its
// backticks ("read -o FILE", "pso Header"), and each key with its type.
using KeyTable = std::vector<std::pair<std::string, std::string>>;

// Removes every backtick and then the outer spaces, so the cell " `Base` " becomes "Base". A cell
// of nothing but spaces gives an empty string, which needs its own branch because the position
// found is then npos.
std::string Unquoted(std::string text) {
  std::erase(text, '`');
  const size_t first = text.find_first_not_of(' ');
  const size_t last = text.find_last_not_of(' ');
  return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// Reads the page line by line and remembers the latest "## " heading; each key row is added under
// it in the order written. A "### " heading does not start a section, because its third character
// is not a space, and a section with no key rows gets no entry in the map.
std::map<std::string, KeyTable> DocumentedKeys() {
  std::map<std::string, KeyTable> sections;
  std::string section;
  for (const std::string& line : Lines(ReadFile(std::string(VELTRANE_SOURCE_DIR) + "/docs/json.md"))) {
    if (line.starts_with("## ")) section = Unquoted(line.substr(3));
    // Key rows name the key in backticks; the heading and rule rows do not.
    if (section.empty() || !line.starts_with("| `")) continue;
    std::vector<std::string> cells;
    // The scan starts behind the leading bar, and a cell ends at the next bar. "| `Core` | hex |
    // note |" gives Core, hex and note, of which the first two are kept below.
    for (size_t at = 1, bar; (bar = line.find('|', at)) != std::string::npos; at = bar + 1) {
      cells.push_back(Unquoted(line.substr(at, bar - at)));
    }
    if (cells.size() >= 2) sections[section].emplace_back(cells[0], cells[1]);
  }
  return sections;
}

// Maps the type words used in the documentation to checks on a JSON value. The words must match
// exactly, so a new wording in the tables needs a branch here before the test can pass.
bool HasDocumentedType(const OrderedJson& value, const std::string& type) {
  // The whole string has to match: upper-case digits with at most one trailing h. "1FFFFFFFFF80"
  // and "00000630h" pass, while a lower-case digit or a 0x prefix fails. It is static so that the
  // pattern is built once.
  static const std::regex hex("[0-9A-F]+h?");
  // An empty array passes for any element type, since it holds nothing that contradicts it. The
  // element checks below capture nothing, which is what lets them convert to this plain function
  // pointer.
  const auto all = [&value](bool (*of)(const OrderedJson&)) {
    return value.is_array() && std::all_of(value.begin(), value.end(), of);
  };
  if (type.ends_with(" or null")) {
    // The suffix " or null" is 8 characters long, so "hex or null" is checked again as "hex" when
    // the value is not null.
    return value.is_null() || HasDocumentedType(value, type.substr(0, type.size() - 8));
  }
  if (type == "text") return value.is_string();
  if (type == "hex") return value.is_string() && std::regex_match(value.get<std::string>(), hex);
  if (type == "number") return value.is_number();
  if (type == "boolean") return value.is_boolean();
  if (type == "object") return value.is_object();
  if (type == "number, hex or text") return value.is_number() || value.is_string();
  if (type == "array of text") return all([](const OrderedJson& v) { return v.is_string(); });
  if (type == "array of numbers") return all([](const OrderedJson& v) { return v.is_number(); });
  if (type == "array of objects") return all([](const OrderedJson& v) { return v.is_object(); });
  if (type == "array of arrays of text") {
    return all([](const OrderedJson& row) {
      return row.is_array() &&
             std::all_of(row.begin(), row.end(), [](const auto& c) { return c.is_string(); });
    });
  }
  // Returning false alone would blame the value; this failure says that the document's wording is
  // what the test cannot judge.
  ADD_FAILURE() << "docs/json.md names a type the test does not know: " << type;
  return false;
}

// A target whose cores log an error every millisecond, so that the error
// log has records to print.
class CliErrorLog : public CliEndToEnd {
 protected:
  // With the default target the errors page would be just a heading, and the check below that
  // there is something to compare would fail.
  CliErrorLog() : CliEndToEnd({"--error-interval-ms", "1"}) {}
};

// Every command that prints data, with --json, against the key table its
// section of docs/json.md gives: the keys in order, and each value's type.
TEST_F(CliErrorLog, JsonOfEveryCommandHasTheKeysAndTypesDocsJsonGives) {
  const std::string description = std::string(VELTRANE_SOURCE_DIR) + "/isa/x16.txt";
  WriteFile(Path("code.bin"), RandomBytes(64, 11));
  WriteFile(Path("object.bin"), RandomBytes(100, 3));
  // The snapshot is saved before any case runs, so that the diff cases have an earlier state to
  // set against the running target.
  Ok({"snapshot", "save", Path("board.vsnap"), "--objects", "000003"});
  const std::vector<std::string> diff = {"snapshot", "diff", Path("board.vsnap")};
  // The last two members have defaults so that most rows need a section and a command only.
  // Several rows can share one command and differ in the part of the output they look at, as the
  // pso rows do.
  struct Case {
    std::string section;
    std::vector<std::string> command;
    std::string pointer = {};  // the part of the output the section describes
    bool lines = false;        // one JSON value a line
  };
  const Case cases[] = {
      {"devices", {"devices"}},
      {"cores", {"cores"}},
      {"registers", {"registers"}},
      {"status", {"status"}},
      {"descriptors", {"descriptors"}},
      {"interrupts", {"interrupts"}},
      {"errors", {"errors"}},
      {"processes", {"processes"}},
      {"files", {"files"}},
      {"flash list", {"flash", "list"}},
      {"autorun show", {"autorun", "show"}},
      {"pso", {"pso", "23"}},
      {"pso Header", {"pso", "23"}, "/Header"},
      {"pso Export table", {"pso", "23"}, "/Export table"},
      {"pso Import table", {"pso", "23"}, "/Import table"},
      {"read", {"read", "3", "0", "16"}},
      {"read -o FILE", {"read", "3", "0", "16", "-o", Path("read.bin")}},
      {"read-block", {"read-block", "1FFFFFFFFF80", "16"}},
      {"read-block -o FILE", {"read-block", "1FFFFFFFFF80", "16", "-o", Path("block.bin")}},
      {"load", {"load", Path("object.bin")}},
      {"load --verify", {"load", Path("object.bin"), "--verify"}},
      {"write --verify", {"write", "3F", "0", Path("object.bin"), "--verify"}},
      {"write --verify", {"flash", "put", Path("object.bin"), "--verify"}},
      {"flash get", {"flash", "get", "readme.txt"}},
      {"exec", {"exec", "GS"}},
      {"perf", {"perf", "--count", "2", "--interval", "20"}, "", true},
      {"perf --current", {"perf", "--current"}},
      {"disasm", {"disasm", description, Path("code.bin")}},
      {"snapshot diff", diff},
      {"snapshot diff page", diff, "/Pages/01 Error log"},
      {"snapshot diff object", diff, "/Objects/01 Object 000003"},
  };
  const std::map<std::string, KeyTable> documented = DocumentedKeys();
  std::set<std::string> checked = {"registers values", "pso queues"};  // checked below, and empty
  for (const Case& c : cases) {
    SCOPED_TRACE(c.section);
    checked.insert(c.section);
    // A missing section has to stop the test here, because the lookup on the next line would throw
    // for it.
    ASSERT_TRUE(documented.contains(c.section)) << "docs/json.md has no section " << c.section;
    const KeyTable& keys = documented.at(c.section);
    std::vector<std::string> command = {"--json"};
    command.insert(command.end(), c.command.begin(), c.command.end());
    const std::string out = Ok(command);
    OrderedJson printed = OrderedJson::array();
    // Brings both output shapes to one array: a command with `lines` set gives one parsed value
    // per line, any other command gives its whole output as a single value.
    for (const std::string& line : c.lines ? Lines(out) : std::vector<std::string>{out}) {
      printed.push_back(OrderedJson::parse(line));
    }
    // An empty pointer selects the whole value. "/Pages/01 Error log" goes down two keys, and a
    // key that is absent throws, which fails the test.
    if (!c.lines) printed = printed[0].at(OrderedJson::json_pointer(c.pointer));
    // A command that prints a single object is wrapped in an array of one, so that the loop below
    // serves tables and single objects alike.
    if (!printed.is_array()) printed = OrderedJson::array({printed});
    // Without this, an empty table would pass with no key compared.
    ASSERT_FALSE(printed.empty()) << "nothing to check the keys of";
    for (const auto& object : printed) {
      ASSERT_TRUE(object.is_object()) << object;
      KeyTable got;
      for (const auto& [key, value] : object.items()) got.emplace_back(key, value.dump());
      // The sizes are compared first and fatally, because the loop below indexes `got` by the
      // positions in `keys`.
      ASSERT_EQ(got.size(), keys.size()) << object;
      for (size_t i = 0; i < keys.size(); ++i) {
        // Comparing position by position is what makes the order count; a lookup by name alone
        // would accept the keys in any order.
        EXPECT_EQ(got[i].first, keys[i].first) << object;
        EXPECT_TRUE(HasDocumentedType(object[keys[i].first], keys[i].second))
            << keys[i].first << " is " << got[i].second << ", not " << keys[i].second;
      }
    }
  }
  // This is the opposite direction: each section with a key table must have been met by a case or
  // be named in the initial set, so a table added to the document without a case here fails.
  for (const auto& [section, keys] : documented)
    EXPECT_TRUE(checked.contains(section)) << section << " unchecked";

  // A register's value has the type of its row, and every row is listed.
  const KeyTable& values = documented.at("registers values");
  const std::map<std::string, std::string> typeOf(values.begin(), values.end());
  std::set<std::string> names;
  for (const auto& row : OrderedJson::parse(Ok({"--json", "registers"}))) {
    const std::string name = row["Register"];
    names.insert(name);
    ASSERT_TRUE(typeOf.contains(name)) << name << " is not in docs/json.md";
    EXPECT_TRUE(HasDocumentedType(row["Value"], typeOf.at(name))) << name << ": " << row["Value"];
  }
  // Each printed name was found in the table above, so equal sizes mean that the two sets of names
  // are the same and no documented register is missing from the output.
  EXPECT_EQ(names.size(), typeOf.size());
}

// The typed values are the values the plain commands print.
TEST_F(CliEndToEnd, JsonValuesAreThoseOfThePlainOutput) {
  // Core 03 is asked for so that the expected 3 differs from the 1 the default core gives, which
  // shows that the option reaches the JSON path too.
  const auto registers = OrderedJson::parse(Ok({"--json", "--core", "03", "registers"}));
  const auto cpu = std::find_if(registers.begin(), registers.end(),
                                [](const auto& row) { return row["Register"] == "CPU Number"; });
  ASSERT_NE(cpu, registers.end());
  EXPECT_EQ((*cpu)["Value"], 3);

  const std::string bytes = Ok({"read", "3", "10", "8"});
  std::string hex;
  // The unsigned type matters: a byte such as A5 has to shift down to 10 and not to a negative
  // index. It then gives the digits A and 5.
  for (unsigned char b : bytes) hex += "0123456789ABCDEF"[b >> 4], hex += "0123456789ABCDEF"[b & 15];
  const auto read = OrderedJson::parse(Ok({"--json", "read", "3", "10", "8"}));
  EXPECT_EQ(read["Bytes"], hex);
  // The offset argument is read as hexadecimal and printed with eight digits, while the length
  // argument is decimal and comes back as a number.
  EXPECT_EQ(read["Offset"], "00000010");
  EXPECT_EQ(read["Length"], 8);
  EXPECT_EQ(read["Object length"], 128);

  // With a file given, the raw bytes go there and the JSON keeps standard output to itself; the
  // file must match what the plain command printed.
  Ok({"--json", "read", "3", "10", "8", "-o", Path("read.bin")});
  EXPECT_TRUE(ReadFile(Path("read.bin")) == bytes);

  const auto pso = OrderedJson::parse(Ok({"--json", "pso", "23"}));
  // Sizes and counters are numbers here, so a script can calculate with them, while selectors and
  // offsets stay hexadecimal text.
  EXPECT_EQ(pso["Header"]["Available memory"], 30976);
  EXPECT_EQ(pso["Header"]["System queue pointers (read/write)"], OrderedJson::array({0, 1}));
  EXPECT_TRUE(pso["System queue"].empty()) << "the blank row of an empty grid is no entry";

  const auto autorun = OrderedJson::parse(Ok({"--json", "autorun", "show"}));
  ASSERT_EQ(autorun.size(), 1u);
  EXPECT_EQ(autorun[0]["Run"], true);

  const auto lines = Lines(Ok({"--json", "perf", "--count", "1", "--interval", "20"}));
  // One sample of four cores makes four lines. The CSV form would have a fifth for its heading,
  // which JSON lines do not need because each object carries its keys.
  ASSERT_EQ(lines.size(), 4u) << "one line per core, no heading";
  EXPECT_EQ(OrderedJson::parse(lines[3])["Core"], "04");

  // Where the JSON and the bytes would share standard output, or the
  // command is interactive, --json is refused before anything is sent.
  const std::vector<std::string> refused[] = {
      {"--json", "read", "3", "0", "8", "-o", "-"},
      {"--json", "read-block", "1FFFFFFFFF80", "8", "-o", "-"},
      {"--json", "flash", "get", "readme.txt", "-o", "-"},
      {"--json", "console"},
  };
  for (const auto& command : refused) {
    const CliResult result = Cli(command);
    // Status 2 is the one for usage errors, and the empty output shows that not even part of a
    // result was printed before the refusal.
    EXPECT_EQ(result.status, 2) << ::testing::PrintToString(command) << result.err;
    EXPECT_EQ(result.out, "") << ::testing::PrintToString(command);
  }
}

TEST_F(CliEndToEnd, ObjectsLoadReadWriteSaveAndDeleteInBothTransferForms) {
  // The whole life of an object is run once per transfer form. Each round deletes its object at
  // the end, so the second starts with none of the first one's data.
  for (const char* form : {"--text", "--binary"}) {
    SCOPED_TRACE(form);
    const std::string bytes = RandomBytes(3000, 7);
    WriteFile(Path("in.bin"), bytes);
    // 3000 bytes in blocks of 512 take six pieces, five full ones and a last one of 440, so both a
    // full and a short piece are covered.
    const std::string selector = Trimmed(Ok({form, "--block-size", "512", "load", Path("in.bin")}));
    ASSERT_EQ(selector.size(), 6u) << selector;

    // The strings are compared inside EXPECT_TRUE so that a failure does not print thousands of
    // unreadable bytes.
    EXPECT_TRUE(Ok({form, "read", selector, "0", "3000"}) == bytes) << "a pipe gets the raw bytes";
    // Numbers may carry a 0x prefix, and on the length it changes the base: "0x10" is 16 bytes,
    // while the "32" used below is decimal.
    EXPECT_EQ(Ok({form, "read", "0x" + selector, "0x100", "0x10"}), bytes.substr(0x100, 0x10));

    WriteFile(Path("patch.bin"), "PATCHED");
    // The seven bytes cover 7FE to 804 and so cross the 512-byte boundary at 800. The read from
    // 7F0 to 80F shows the patch together with untouched bytes on either side.
    Ok({form, "write", selector, "7FE", Path("patch.bin")});
    std::string expected = bytes;
    expected.replace(0x7FE, 7, "PATCHED");
    EXPECT_EQ(Ok({form, "read", selector, "7F0", "32"}), expected.substr(0x7F0, 32));
    // A dash takes the bytes from standard input. `expected` is changed in step with the object,
    // so the saved file below is checked against both writes.
    Ok({form, "write", selector, "0", "-"}, "xy");
    expected.replace(0, 2, "xy");

    // The object is saved whole: its segments hold whole units of 32 bytes.
    Ok({form, "save", selector, Path("out.bin")});
    const std::string saved = ReadFile(Path("out.bin"));
    // 3000 is rounded up to 94 units of 32 bytes, which makes 3008. The 8 bytes after the loaded
    // data are left out of the comparison.
    EXPECT_EQ(saved.size(), 3008u);
    EXPECT_TRUE(saved.substr(0, 3000) == expected) << "the saved file holds the object's bytes";

    Ok({form, "delete", selector});
    // The smallest possible read is enough: the failure has to come from the length request,
    // before any data is asked for.
    const CliResult gone = Cli({form, "read", selector, "0", "1"});
    EXPECT_EQ(gone.status, 1);
    EXPECT_EQ(gone.err, "veltrane-cli: object " + selector +
                            " not read: no such object (length request failed or gave 0)\n");
  }
}

// --verify reads back what each command wrote, in the transfer form in use;
// the object a flash file came back into is deleted again.
TEST_F(CliEndToEnd, VerifyReadsBackWhatLoadWriteAndFlashPutWrote) {
  const std::string bytes = RandomBytes(3000, 11);
  WriteFile(Path("in.bin"), bytes);
  const CliResult loaded = Cli({"--binary", "--block-size", "512", "load", Path("in.bin"), "--verify"});
  ASSERT_EQ(loaded.status, 0) << loaded.err;
  // The selector is alone on standard output even with --verify, because the verification message
  // goes to standard error. A script can capture it the same way with or without the option.
  const std::string selector = Trimmed(loaded.out);
  ASSERT_EQ(selector.size(), 6u) << selector;
  EXPECT_THAT(loaded.err, HasSubstr("object " + selector + ": 3000 bytes verified\n"));

  const auto json = nlohmann::json::parse(Ok({"--json", "load", Path("in.bin"), "--verify"}));
  EXPECT_EQ(json["Verified"], true) << json;
  EXPECT_EQ(json["Selector"].get<std::string>().size(), 6u) << json;

  WriteFile(Path("patch.bin"), "PATCHED");
  const CliResult written = Cli({"write", selector, "7FE", Path("patch.bin"), "--verify"});
  // The write command has no result to print, so its output must stay empty and the count of
  // verified bytes goes to standard error.
  EXPECT_EQ(written.status, 0) << written.err;
  EXPECT_EQ(written.out, "");
  EXPECT_THAT(written.err, HasSubstr("object " + selector + ": 7 bytes verified\n"));
  // The whole value is compared, so an additional key would fail as well as a wrong one.
  EXPECT_EQ(nlohmann::json::parse(Ok({"--json", "write", selector, "0", Path("patch.bin"), "--verify"})),
            nlohmann::json({{"Verified", true}}));

  WriteFile(Path("boot.bin"), bytes.substr(0, 700));
  // The set is taken after the loads above, whose objects stay, so that a difference can only come
  // from the flash command.
  const auto objects = Objects();
  const CliResult put = Cli({"flash", "put", Path("boot.bin"), "--verify"});
  EXPECT_EQ(put.status, 0) << put.err;
  // The flash name is the last component of the path, as no name was given.
  EXPECT_THAT(put.err, HasSubstr("flash file boot.bin: 700 bytes verified\n"));
  EXPECT_EQ(Objects(), objects) << "the read-back's object is deleted again";
}

// An empty file makes an empty object, as "Load object" does: CO of size 0
// and nothing written.
TEST_F(CliEndToEnd, AnEmptyFileLoadsAsAnEmptyObject) {
  WriteFile(Path("empty.bin"), "");
  // Together the two checks on `after`, one more object and the printed selector among them, show
  // that the load made one object and reported that one.
  const auto before = Objects();
  const CliResult loaded = Cli({"load", Path("empty.bin")});
  ASSERT_EQ(loaded.status, 0) << loaded.err;
  const std::string selector = Trimmed(loaded.out);
  EXPECT_THAT(loaded.err, HasSubstr("0 bytes loaded into object " + selector));
  auto after = Objects();
  EXPECT_EQ(after.size(), before.size() + 1);
  EXPECT_TRUE(after.contains(selector)) << selector;
  Ok({"delete", selector});
  EXPECT_EQ(Objects(), before);
  // A write of nothing still sends nothing.
  EXPECT_EQ(Cli({"write", "3", "0", Path("empty.bin")}).status, 2);
}

// On a terminal the progress line ends at the whole transfer.
TEST_F(CliEndToEnd, TheProgressLineEndsAtOneHundredPercent) {
  // 4096 bytes in blocks of 256 make sixteen pieces, so a command has many steps to report before
  // the last one.
  WriteFile(Path("in.bin"), RandomBytes(4096, 4));
  const std::string selector = Trimmed(Ok({"load", Path("in.bin")}));
  const std::vector<std::string> commands[] = {
      {"load", Path("in.bin")},
      {"read", selector, "0", "4096", "-o", Path("read.bin")},
      {"write", selector, "0", Path("in.bin")},
      {"save", selector, Path("saved.bin")},
      {"save-block", "0", "4096", Path("block.bin")},
  };
  for (const auto& command : commands) {
    std::vector<std::string> arguments = {"--block-size", "256"};
    arguments.insert(arguments.end(), command.begin(), command.end());
    // The last argument puts the command's error output on a terminal, where the progress line is
    // shown; the empty braces leave its standard input empty.
    test::CliProcess child(Line(arguments), {}, true);
    const CliResult result = child.Finish();
    EXPECT_EQ(result.status, 0) << ::testing::PrintToString(command) << result.err;
    // Earlier figures stay in the captured text, so the search runs from the end. The three
    // characters before the last percent sign must be "100"; a line that stopped at 94 would give
    // " 94%".
    const size_t last = result.err.rfind('%');
    ASSERT_NE(last, std::string::npos) << ::testing::PrintToString(command) << " shows no progress";
    EXPECT_EQ(result.err.substr(last - 3, 4), "100%") << ::testing::PrintToString(command) << result.err;
  }
}

TEST_F(CliEndToEnd, PhysicalMemoryReadsAndSavesTheSameBytes) {
  // Three ways to get the same 64 bytes are set against each other: standard output, save-block,
  // and read-block with a file. The address is accepted with and without its prefix.
  const std::string read = Ok({"read-block", "1FFFFFFFFF80", "64"});
  ASSERT_EQ(read.size(), 64u);
  Ok({"save-block", "0x1FFFFFFFFF80", "64", Path("block.bin")});
  EXPECT_EQ(ReadFile(Path("block.bin")), read);
  Ok({"read-block", "1FFFFFFFFF80", "64", "-o", Path("block2.bin")});
  EXPECT_EQ(ReadFile(Path("block2.bin")), read);
}

TEST_F(CliEndToEnd, OutputsWriteIntoWhatThePathNamesAndDashIsStandardOutput) {
  namespace fs = std::filesystem;
  const std::vector<std::string> block = {"1FFFFFFFFF80", "64"};
  // These bytes, read with no output option, are the reference for every save-block and read-block
  // below.
  const std::string bytes = Ok({"read-block", block[0], block[1]});
  ASSERT_EQ(bytes.size(), 64u);
  auto saveBlockTo = [&](const std::string& path) { return Ok({"save-block", block[0], block[1], path}); };

  // A link stays a link: the file it leads to takes the bytes.
  WriteFile(Path("target.bin"), "an older file");
  // The link's target is a relative name, which is resolved from the link's own directory, so it
  // leads to the file beside it.
  fs::create_symlink("target.bin", Path("link.bin"));
  saveBlockTo(Path("link.bin"));
  EXPECT_TRUE(fs::is_symlink(Path("link.bin"))) << "the link was replaced";
  EXPECT_TRUE(ReadFile(Path("target.bin")) == bytes);

  // A FIFO is written into, not replaced.
  ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0600), 0);
  // A non-blocking open for reading returns at once although no writer is there. It has to come
  // before the command, whose own open for writing would otherwise wait for a reader.
  const int reader = ::open(Path("pipe").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  saveBlockTo(Path("pipe"));
  // The buffer is larger than the 64 bytes expected, so surplus bytes would show. A failed read
  // returns -1, which is turned into an empty string instead of a huge size.
  std::string piped(256, '\0');
  piped.resize(static_cast<size_t>(std::max<ssize_t>(::read(reader, piped.data(), piped.size()), 0)));
  ::close(reader);
  EXPECT_TRUE(fs::is_fifo(Path("pipe"))) << "the FIFO was replaced";
  EXPECT_TRUE(piped == bytes) << "the reader got " << piped.size() << " bytes";

  // "-" is standard output for every output.
  EXPECT_TRUE(saveBlockTo("-") == bytes);
  EXPECT_TRUE(Ok({"read-block", block[0], block[1], "-o", "-"}) == bytes);
  const std::string object = RandomBytes(64, 4);
  WriteFile(Path("object.bin"), object);
  const std::string selector = Trimmed(Ok({"load", Path("object.bin")}));
  // An object of 64 bytes is two whole units of 32, so a save adds no padding and can be compared
  // directly.
  EXPECT_TRUE(Ok({"save", selector, "-"}) == object);
  EXPECT_TRUE(Ok({"read", selector, "0", "64", "-o", "-"}) == object);
  EXPECT_THAT(Ok({"flash", "get", "readme.txt", "-o", "-"}),
              StartsWith("Veltrane simulated target flash store\r\n"));

  // A full listing also catches a leftover file whose name the test does not know. The settings
  // file is taken out because it is beside the point; erasing a name that is not in the set does
  // nothing.
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(Path(""))) names.insert(entry.path().filename().string());
  names.erase("Veltrane.ini");
  EXPECT_EQ(names, (std::set<std::string>{"link.bin", "object.bin", "pipe", "target.bin"}))
      << "no partial file";
}

TEST_F(CliEndToEnd, LoadsTakeRegularFilesOnlyAndSayWhyNot) {
  ASSERT_EQ(mkfifo(Path("pipe").c_str(), 0600), 0);
  struct Case {
    std::vector<std::string> command;
    std::string kind;
  };
  const Case cases[] = {
      {{"load", Path("pipe")}, "a FIFO"},
      {{"load", "/dev/null"}, "a character device"},
      {{"flash", "put", Path("pipe"), "x.bin"}, "a FIFO"},
  };
  const auto before = Objects();
  for (const Case& c : cases) {
    // A FIFO with no writer held the load in its open for good.
    test::CliProcess child(Line(c.command));
    // The time limit is the point of this check: a command that waits for a writer would fail here
    // after ten seconds instead of holding up the whole run.
    ASSERT_TRUE(child.WaitForStderr("not a regular file", 10000)) << ::testing::PrintToString(c.command);
    const CliResult result = child.Finish();
    EXPECT_EQ(result.status, 1);
    EXPECT_THAT(result.err, HasSubstr(" is " + c.kind + ", not a regular file")) << result.err;
  }
  // A refusal must come before an object is created for the data, or each refused load would leave
  // one in the table.
  EXPECT_EQ(Objects(), before);
  // Standard input is read whole, up to the largest object.
  const std::string bytes = RandomBytes(5000, 8);
  // Standard input is a pipe as well, yet it is accepted because the user asked for it with a
  // dash; the rule on regular files is for named paths.
  const std::string selector = Trimmed(Ok({"load", "-"}, bytes));
  EXPECT_TRUE(Ok({"read", selector, "0", "5000"}) == bytes);
}

TEST_F(CliEndToEnd, FailuresSayWhatAndWhyAndExitWithOne) {
  struct Case {
    std::vector<std::string> command;
    std::string message;
  };
  // The two range cases sit close to the end of an object of 128 bytes: 32 bytes at 70 hex would
  // end at 144, and the two input bytes at 7F hex would end at 129.
  const Case cases[] = {
      {{"read", "ABCDEF", "0", "16"}, "object ABCDEF not read: no such object"},
      {{"read", "3", "70", "32"},
       "object 000003 not read: the range lies past the object's end (length 128)"},
      {{"write", "3", "7F", "-"}, "object 000003 not written: the range lies past the object's end"},
      {{"run", "ABCDEF"}, "no process with selector ABCDEF in the process list"},
      {{"stop", "28"}, "Stop process is not offered for logger [suspended] (000028)"},
      {{"flash", "delete", "nothing.bin"}, "no file nothing.bin in the flash"},
      {{"--core", "09", "cores"}, "core 09 is not in the core list"},
  };
  for (const Case& c : cases) {
    // Every case is given the two input bytes, though only the write reads them, so that one loop
    // serves all of them.
    const CliResult result = Cli(c.command, "ab");
    EXPECT_EQ(result.status, 1) << ::testing::PrintToString(c.command) << result.err;
    EXPECT_THAT(result.err, StartsWith("veltrane-cli: " + c.message)) << ::testing::PrintToString(c.command);
    // One newline means one message, with no usage text or second report after it.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << "one line: " << result.err;
  }
  // A device that does not open: the reason the console gives.
  const struct {
    std::string device, reason;
  } devices[] = {
      {"/dev/no-such-port", "no such port."},
      {dir_.path().toStdString(), "Is a directory."},
      {"/dev/null", "Inappropriate ioctl for device."},
  };
  for (const auto& d : devices) {
    // The fixture's helper would put the working device on the line, so the command is put
    // together here with the failing one in its place.
    const CliResult noDevice =
        test::RunCli({"--settings", Path("Veltrane.ini"), "--device", d.device, "cores"});
    EXPECT_EQ(noDevice.status, 1);
    EXPECT_THAT(noDevice.err, StartsWith("veltrane-cli: cannot open \"" + d.device + "\": " + d.reason));
    EXPECT_EQ(std::count(noDevice.err.begin(), noDevice.err.end(), '\n'), 1) << noDevice.err;
  }
}

// A file that opens and cannot be read (a folder; /proc/self/mem, which
// fails for root too) ends the command with one line that says why.
TEST_F(CliEndToEnd, AFileThatCannotBeReadIsOneLineAndExitOne) {
  const std::string folder = Path("folder");
  std::filesystem::create_directory(folder);
  const std::string description = std::string(VELTRANE_SOURCE_DIR) + "/isa/x16.txt";
  WriteFile(Path("code.bin"), "\x01\x02");
  // Each case gives its line in full, because the disassembler and settings cases run without the
  // simulated target while the load cases need it.
  const struct Case {
    std::vector<std::string> line;
    std::string message;
  } cases[] = {
      {{"--settings", folder, "cores"}, "settings file " + folder + " could not be read: Is a directory"},
      {Line({"load", folder}),
       "File " + folder + " is a directory, not a regular file: only a file's bytes are loaded"},
      {Line({"load", "/proc/self/mem"}), "File /proc/self/mem could not be read: Input/output error"},
      {{"disasm", folder, Path("code.bin")},
       "Cannot read instruction set file \"" + folder + "\": Is a directory"},
      {{"disasm", description, folder}, "cannot read file " + folder + ": Is a directory"},
  };
  for (const Case& c : cases) {
    const CliResult result = test::RunCli(c.line);
    EXPECT_EQ(result.status, 1) << ::testing::PrintToString(c.line) << "\n" << result.err;
    // The error output is compared as a whole, so a progress line or a second message would fail
    // the test.
    EXPECT_EQ(result.err, "veltrane-cli: " + c.message + "\n");
    EXPECT_EQ(result.out, "");
  }
}

// --help names the file the settings come from, found as the windows find
// it: here the user's, which wins over any other, or the one given.
TEST_F(CliEndToEnd, HelpNamesTheSettingsFileInUse) {
  // Points the variable at a directory of the test and puts it back when the object goes out of
  // scope, even if a fatal check leaves the test early. The commands started meanwhile inherit it.
  struct ConfigHome {
    explicit ConfigHome(const std::string& path) : before(std::getenv("XDG_CONFIG_HOME")) {
      // The text is copied because the pointer from getenv may no longer be good once setenv has
      // run. After that `before` serves only to tell whether the variable was set at all, so that
      // an unset one is unset again and not left empty.
      if (before) kept = before;
      setenv("XDG_CONFIG_HOME", path.c_str(), 1);
    }
    ~ConfigHome() { before ? setenv("XDG_CONFIG_HOME", kept.c_str(), 1) : unsetenv("XDG_CONFIG_HOME"); }
    const char* before;
    std::string kept;
  } configHome(Path("config"));
  const std::string user = Path("config/veltrane/Veltrane.ini");
  std::filesystem::create_directories(Path("config/veltrane"));
  WriteFile(user, "[USB section]\nDevice=FT-USER\n");
  EXPECT_THAT(test::RunCli({"--help"}).out, HasSubstr("\nSettings file: " + user + "\n"));
  // A file given on the line wins over the user's one even though it does not exist, and the help
  // says that defaults apply.
  EXPECT_THAT(test::RunCli({"--settings", Path("mine.ini"), "--help"}).out,
              HasSubstr("\nSettings file: " + Path("mine.ini") + " (none yet: the defaults apply)\n"));
  // No device is given on the line, so the name in the error can only have come from the settings
  // file.
  const CliResult noDevice = test::RunCli({"cores"});
  EXPECT_THAT(noDevice.err, StartsWith("veltrane-cli: cannot open \"FT-USER\": no such port"))
      << "the device the user's file names";
}

// A bad line never opens the device: the usage error comes first, which a
// device that cannot be opened (exit status 1) shows.
TEST_F(CliEndToEnd, UsageErrorsComeBeforeAnythingIsSent) {
  WriteFile(Path("data.bin"), "data");
  WriteFile(Path("empty.bin"), "");
  WriteFile(Path("autorun.txt"), "shell\t01\t0\tMaybe\n");
  // The lines fail for different kinds of reasons: a missing argument, a malformed or out-of-range
  // number, a local file that is absent, empty or badly filled in, options that exclude each
  // other, or no known command. 1000000, for instance, is one more than the largest selector of
  // six digits.
  const std::vector<std::vector<std::string>> lines = {
      {"write", "3", "0"},
      {"write", "xyz", "0", Path("data.bin")},
      {"write", "0", "0", Path("data.bin")},
      {"write", "3", "0", Path("no-such-file")},
      {"write", "3", "0", Path("empty.bin")},
      {"write", "1000000", "0", Path("data.bin")},
      {"delete"},
      {"delete", "12G"},
      {"kill", "-5"},
      {"run", "30", "--param", "nothex"},
      {"load", Path("data.bin"), "--dpl", "4"},
      {"load", Path("data.bin"), "--task", "10000"},
      {"read", "3", "0", "ten"},
      {"read", "3", "0", "0"},
      {"flash", "put", Path("data.bin"), "two words"},
      {"flash", "delete"},
      {"flash", "erase-all"},
      {"autorun", "set", Path("autorun.txt")},
      {"--core", "1", "cores"},
      {"--block-size", "40000", "cores"},
      {"--text", "--binary", "cores"},
      {"no-such-command"},
      {},
  };
  for (const auto& line : lines) {
    std::vector<std::string> full = {"--settings", Path("Veltrane.ini"), "--device", "/dev/no-such-port"};
    full.insert(full.end(), line.begin(), line.end());
    // The input offers the confirming word to all lines. For `flash erase-all` this shows that the
    // word in a pipe is not enough and that the line is still a usage error.
    const CliResult result = test::RunCli(full, "ERASE-ALL\n");
    // Status 2 is what separates the two failures: had the device been opened first, the missing
    // port would have given status 1.
    EXPECT_EQ(result.status, 2) << ::testing::PrintToString(line) << "\n" << result.err;
    EXPECT_THAT(result.err, HasSubstr("usage: veltrane-cli")) << ::testing::PrintToString(line);
    EXPECT_EQ(result.out, "");
  }
  // The usage text is that of the command named, not the general one, and asking for help or the
  // version succeeds without a device.
  EXPECT_THAT(test::RunCli({"write", "3", "0"}).err, HasSubstr("usage: veltrane-cli [options] write"));
  EXPECT_EQ(test::RunCli({"--version"}).status, 0);
  const CliResult help = test::RunCli({"load", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out, HasSubstr("--dpl"));
}

// The man page's notes are separate lines, not one paragraph roff fills.
TEST_F(CliEndToEnd, TheManPageKeepsEachNoteOnItsOwnLine) {
  ASSERT_EQ(test::RunCli({"--man-page", Path("cli.1")}).status, 0);
  const std::string page = ReadFile(Path("cli.1"));
  const size_t notes = page.find(".SH NOTES\n");
  ASSERT_NE(notes, std::string::npos);
  // The notes are cut out up to the next heading checked for, so that a matching line elsewhere on
  // the page does not count.
  const std::string section = page.substr(notes, page.find(".SH FILES") - notes);
  EXPECT_THAT(section, HasSubstr(".PP\nNumbers: "));
  EXPECT_THAT(section, HasSubstr(".PP\nExit status: "));
}

TEST_F(CliEndToEnd, ProcessCommandsFollowTheProcessesState) {
  // Finds the process by its selector, because the name column changes with the state: it reads
  // "demo", "demo [suspended]" or "demo [active]". Each call runs a new command, so the answer
  // comes from the target at that moment.
  auto demo = [&] {
    for (const std::string& row : Lines(Ok({"processes"}))) {
      if (row.find("\t000030\t") != std::string::npos) return row.substr(0, row.find('\t'));
    }
    return std::string("(gone)");
  };
  EXPECT_EQ(demo(), "demo");
  Ok({"create", "30"});
  EXPECT_EQ(demo(), "demo [suspended]");
  Ok({"run", "30"});
  EXPECT_EQ(demo(), "demo [active]");
  EXPECT_EQ(Cli({"run", "30"}).status, 1) << "an active process is not run again";
  Ok({"stop", "30"});
  EXPECT_EQ(demo(), "demo [suspended]");
  Ok({"kill", "30"});
  EXPECT_EQ(demo(), "demo");
  // After the kill the process is back to its state before creation. Running it from there ends in
  // the active state, so this form does the creation as well.
  Ok({"run", "30", "--param", "DEADBEEF"});
  EXPECT_EQ(demo(), "demo [active]");
}

// "Pass parameter to process": the parameter lands in the message parameter
// of the PSO's current context frame, found through the process image.
TEST_F(CliEndToEnd, PassWritesTheCurrentFramesMessageParameter) {
  // Before creation the process has no frame to write into, so the command is refused, with the
  // same status as a failure on the target.
  const CliResult refused = Cli({"pass", "30", "1"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "veltrane-cli: Pass parameter to process is not offered for demo (000030)\n");
  Ok({"create", "30"});
  Ok({"pass", "30", "0xCAFEF00D"});
  // Reads four bytes and puts them together from the last to the first, since the target stores
  // the low byte first: 0D F0 FE CA becomes CAFEF00D.
  auto word = [&](const std::string& selector, uint32_t offset) {
    const std::string bytes = Ok({"read", selector, Hex(offset, 1), "4"});
    EXPECT_EQ(bytes.size(), 4u);
    uint32_t value = 0;
    for (size_t i = bytes.size(); i-- > 0;) value = value << 8 | static_cast<uint8_t>(bytes[i]);
    return value;
  };
  // The PSO's selector is itself read from the process image, in the word at decimal offset 72,
  // and turned into the six-digit form the command takes.
  const std::string pso = Hex(word("30", 72), 6);
  // The frame's offset is the sum of two words that lie eight bytes apart in the PSO. Both are
  // read after the pass, so this follows the target's present state and not an assumed layout of
  // the stack.
  const uint32_t frame = word(pso, kContextStackFieldsOffset) + word(pso, kContextStackFieldsOffset + 8);
  EXPECT_EQ(word(pso, frame + 4), 0xCAFEF00Du);
}

// demo's rounds: R1 counts 4 down to 1 at 310, the instruction after the
// call. Each run debugs it afresh (killed in between) and leaves its code
// as it was.
TEST_F(CliEndToEnd, DebugStopsAtEachBreakpointPassOrLogsItAndPutsTheCodeBack) {
  // 0x50 bytes from 300 reach up to 34F and so cover the breakpoints at 310 and 314. The copy is
  // taken before the first session, while the code is untouched.
  const std::string code = Ok({"read", "30", "300", "0x50"});
  const std::vector<std::string> stops =
      Lines(Ok({"--json", "debug", "demo", "--break", "310", "--stops", "2"}));
  ASSERT_EQ(stops.size(), 2u);
  // At the first stop R1 is 4, printed as 31 zeros and a 4; at the second it is 3. With no
  // condition each pass stops, so the stop number and the hit count are equal here.
  for (size_t i = 0; i < stops.size(); ++i) {
    const std::string r1 = "\"R1\":\"" + std::string(31, '0') + std::to_string(4 - i) + "\"";
    EXPECT_TRUE(stops[i].starts_with("{\"stop\":" + std::to_string(i + 1) +
                                     ",\"offset\":\"00000310\",\"hits\":" + std::to_string(i + 1) +
                                     ",\"registers\":{\"R0\":"))
        << stops[i];
    EXPECT_NE(stops[i].find(r1), std::string::npos) << stops[i];
    EXPECT_TRUE(stops[i].ends_with("\"IP\":\"00000310\"}}")) << stops[i];
  }
  EXPECT_EQ(Ok({"read", "30", "300", "0x50"}), code) << "every code is back";
  Ok({"kill", "30"});

  // R1 is 4, 3 and then 2 at this place, so the condition holds on the third pass: the first stop
  // is reported with three hits. Without --stops the session ends after one stop.
  const std::vector<std::string> once = Lines(Ok({"debug", "30", "--break", "310 if R1 == 2"}));
  ASSERT_EQ(once.size(), 1u);
  EXPECT_TRUE(once[0].starts_with("stop 1 at 00000310 (hit 3): R0=")) << once[0];
  // The space after the digit makes sure that the register's text ends there, and the space in
  // front keeps R1 from matching the end of another name.
  EXPECT_NE(once[0].find(" R1=" + std::string(31, '0') + "2 "), std::string::npos) << once[0];
  Ok({"kill", "30"});

  // A log point never stops: one line per pass, up to the stop at the
  // loop instruction of the last round.
  const std::vector<std::string> lines =
      Lines(Ok({"--json", "debug", "demo", "--break", "310 log R1={R1}", "--break", "314 if R1 == 1"}));
  // Four passes over the log point and one stop make five lines. The log text shows R1 in its
  // short form, unlike the 32 digits in the register list.
  ASSERT_EQ(lines.size(), 5u);
  for (size_t i = 0; i < 4; ++i)
    EXPECT_EQ(lines[i], "{\"log\":\"R1=" + std::to_string(4 - i) + "\",\"offset\":\"00000310\"}");
  // The breakpoint at 314 was passed in every round but its condition held only when R1 had come
  // down to 1, so its first stop shows four hits.
  EXPECT_TRUE(lines[4].starts_with("{\"stop\":1,\"offset\":\"00000314\",\"hits\":4,")) << lines[4];
  EXPECT_EQ(Ok({"read", "30", "300", "0x50"}), code);
  Ok({"kill", "30"});

  // A condition that does not parse: nothing is sent, demo is not created.
  const CliResult refused = Cli({"debug", "demo", "--break", "310 if R1 = 2"});
  EXPECT_EQ(refused.status, 2);
  EXPECT_NE(refused.err.find("Expected an operator at character 4"), std::string::npos) << refused.err;
  bool notCreated = false;
  // A tab right after the name means that no state is shown, so the process was not created. A
  // created one would read "demo [suspended]".
  for (const std::string& row : Lines(Ok({"processes"}))) notCreated |= row.starts_with("demo\t");
  EXPECT_TRUE(notCreated);
}

TEST_F(CliEndToEnd, FlashFilesGoInComeOutAndGo) {
  const std::string bytes = RandomBytes(700, 3);
  WriteFile(Path("boot.bin"), bytes);
  // Storing and fetching both go through an object in memory, so the table is compared once both
  // commands are done.
  const auto objectsBefore = Objects();
  Ok({"flash", "put", Path("boot.bin")});
  EXPECT_THAT(Ok({"flash", "list"}), HasSubstr("\nboot.bin\n"));
  Ok({"flash", "get", "boot.bin", "-o", Path("back.bin")});
  // An object holds whole units of 32 bytes: the flash file is the object.
  const std::string back = ReadFile(Path("back.bin"));
  // 700 bytes need 22 units of 32, which is 704; the four bytes added at the end come back as
  // zeros.
  EXPECT_EQ(back.size(), 704u);
  EXPECT_TRUE(back == bytes + std::string(4, '\0')) << "the file's bytes come back";
  EXPECT_EQ(Objects(), objectsBefore) << "the copies made in memory are deleted again";

  // With no output file the command prints the selector of the object it loaded, and that object
  // is then the caller's to delete.
  const std::string selector = Trimmed(Ok({"flash", "get", "readme.txt"}));
  EXPECT_EQ(Objects().count(selector), 1u) << "without -o the loaded object stays: " << selector;

  // An object the table holds goes into the flash as it is.
  const std::string stored = Trimmed(Ok({"load", Path("boot.bin")}));
  const CliResult saved = Cli({"flash", "save", stored, "copy.bin"});
  EXPECT_EQ(saved.status, 0) << saved.err;
  EXPECT_THAT(saved.err, HasSubstr("File copy.bin stored: the catalogue lists it"));
  // The first name is the file in the flash, the second the local path it is written to. What
  // comes back must equal the padded bytes fetched above, as both started from the same file.
  Ok({"flash", "get", "copy.bin", "-o", Path("copy.bin")});
  EXPECT_TRUE(ReadFile(Path("copy.bin")) == back);
  EXPECT_EQ(Objects().count(stored), 1u) << "the object saved stays";
  Ok({"flash", "delete", "copy.bin"});
  const CliResult noObject = Cli({"flash", "save", "ABCDEF", "x.bin"});
  EXPECT_EQ(noObject.status, 1);
  EXPECT_EQ(noObject.err, "veltrane-cli: no object ABCDEF in the descriptor table\n");

  Ok({"flash", "delete", "boot.bin"});
  EXPECT_THAT(Ok({"flash", "list"}), Not(HasSubstr("boot.bin")));

  // --yes takes the place of typing the confirmation, and the list that follows is down to its
  // heading, so the files the target started with are gone too.
  EXPECT_EQ(Cli({"flash", "erase-all", "--yes"}, "ERASE-ALL\n").status, 0);
  EXPECT_EQ(Ok({"flash", "list"}), "File\n");
}

TEST_F(CliEndToEnd, AutorunSetProgramsWhatShowReadsBack) {
  // The rows are written just as `autorun show` prints them, with two digits for the CPU and eight
  // for the parameter, so that the text can be compared unchanged after the round trip. The last
  // name also checks the conversion of characters outside ASCII.
  const std::string table =
      "Process name\tCPU\tParameter\tRun\n"
      "shell\t01\t00000000\tYes\n"
      "netio\t02\t0000BEEF\tNo\n"
      "\xD0\xB4\xD0\xB5\xD0\xBC\xD0\xBE\t03\t00000001\tYes\n";  // a Cyrillic name
  WriteFile(Path("autorun.txt"), table);
  Ok({"autorun", "set", Path("autorun.txt")});
  EXPECT_EQ(Ok({"autorun", "show"}), table);
  // The heading may be left out and numbers may be short: 1 and 2 come back as 01 and 00000002.
  // The new table replaces the old one whole, so the three earlier rows are gone.
  Ok({"autorun", "set", "-"}, "a\t1\t2\tNo\n");
  EXPECT_EQ(Ok({"autorun", "show"}), "Process name\tCPU\tParameter\tRun\na\t01\t00000002\tNo\n");
}

TEST_F(CliEndToEnd, AutorunSetRefusesAnInputWithoutEntriesAndErasesOnlyWithErase) {
  const std::string heading = "Process name\tCPU\tParameter\tRun\n";
  const std::string before = Ok({"autorun", "show"});
  // If the table were empty from the start, the checks below could not tell an untouched table
  // from an erased one.
  ASSERT_NE(before, heading) << "the target starts with an entry";
  struct Case {
    std::vector<std::string> command;
    std::string input;
    std::string why;
  };
  const Case cases[] = {
      // What a failed `autorun show` leaves in a pipe: nothing.
      {{"autorun", "set", "-"}, "", "standard input is empty: no autorun table to write"},
      {{"autorun", "set", "-"}, "\n\r\n", "standard input is empty"},
      {{"autorun", "set", "-"},
       heading,
       "standard input holds no entries: that would erase the autorun table"},
      {{"autorun", "set", "-"}, "shell 01 0 Yes\n", "line 1: want 4 tab-separated fields"},
      {{"autorun", "set", "--erase", "-"}, "", "--erase writes an empty table and takes no FILE"},
      {{"autorun", "set"}, "", "FILE is needed"},
  };
  for (const Case& c : cases) {
    const CliResult result = Cli(c.command, c.input);
    EXPECT_EQ(result.status, 2) << ::testing::PrintToString(c.input) << result.err;
    EXPECT_THAT(result.err, StartsWith("veltrane-cli: " + c.why)) << ::testing::PrintToString(c.input);
    // The table is read back after each refusal, not once at the end, so that a failure names the
    // input that changed it.
    EXPECT_EQ(Ok({"autorun", "show"}), before)
        << "nothing was written for " << ::testing::PrintToString(c.input);
  }
  // Erasing has to be asked for by name, and the result is the very text that was refused as an
  // input above: a heading with no rows.
  Ok({"autorun", "set", "--erase"});
  EXPECT_EQ(Ok({"autorun", "show"}), heading);
}

TEST_F(CliEndToEnd, PerfSamplesWithTheTargetsParametersUnlessToldToSetThem) {
  // Core 01's monitoring parameters as the target holds them, none of the
  // settings file's: code selector 21, process selector 23, 50 us.
  const std::string held("\x21\0\0\0\x23\0\0\0\x88\x13\0\0", 12);
  // The string was built with an explicit length because it holds zero bytes, at the first of
  // which a plain literal would have ended. It is three words of four bytes, low byte first; 88 13
  // is 1388 hex, or 5000, for the 50 us.
  WriteFile(Path("pm.bin"), held);
  Ok({"write", "3", "70", Path("pm.bin")});
  // One heading and one row for each of the four cores. The read that follows is what matters: the
  // twelve bytes must have come through a sampling run unchanged.
  EXPECT_EQ(Lines(Ok({"perf", "--count", "1", "--interval", "20"})).size(), 1u + 4);
  EXPECT_TRUE(Ok({"read", "3", "70", "12"}) == held) << "sampling wrote the parameters";

  // Now all three words change: both selectors become 0, and 10 27 is 2710 hex, or 10000, twice
  // the value written before.
  Ok({"perf", "--set", "--count", "1", "--interval", "20"});
  EXPECT_TRUE(Ok({"read", "3", "70", "12"}) == std::string("\0\0\0\0\0\0\0\0\x10\x27\0\0", 12))
      << "--set writes the settings file's parameters (the defaults here)";

  EXPECT_THAT(Ok({"perf", "--current"}),
              ::testing::MatchesRegex("Average performance: [0-9.E+-]+\nMin\\. performance: [0-9.E+-]+\n"
                                      "Max\\. performance: [0-9.E+-]+\n"));
  // A single current reading cannot be repeated, so the two options together are a usage error.
  EXPECT_EQ(Cli({"perf", "--current", "--count", "2"}).status, 2);
}

TEST_F(CliEndToEnd, MonitorCommandsAndTheConsole) {
  EXPECT_THAT(Ok({"exec", "GS", "0"}), StartsWith("Core 01 of 4, monitor version 1.0\n"));
  // The monitor answers a command it does not know with a question mark. The tool passes that on
  // and still exits with 0, since an answer did come.
  EXPECT_EQ(Ok({"exec", "ZZ"}), "?\n");
  // End bytes in the line sent ("›" and "»" in the target's code page) are
  // part of its echo, not the answer's end.
  EXPECT_EQ(Ok({"exec", "ZZ", "\u203A\u00BB"}), "?\n");

  const std::string log = Path("console.log");
  // The carriage return ends the line as the Enter key would. The end of the input then ends the
  // console, so the command needs no other way out.
  const std::string shown = Ok({"console", "--log", log}, "GS 0\r");
  // The console shows the echo of the line as well as the answer, whereas the single command above
  // prints the answer alone.
  EXPECT_THAT(shown, HasSubstr("GS 0\nCore 01 of 4"));
  const std::string logged = ReadFile(log);
  // "2024-05-17 14:03:09.042 GS 0"
  EXPECT_THAT(logged, ::testing::ContainsRegex("^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:.]{12} GS 0\n"));
  // Lines of the answer are logged as well as the line typed; the space in front is the one that
  // follows the time.
  EXPECT_THAT(logged, HasSubstr(" Core 01 of 4, monitor version 1.0\n"));
}

TEST_F(CliEndToEnd, PerformanceSamplesEveryCoreAsCsv) {
  const auto lines = Lines(Ok({"perf", "--count", "2", "--interval", "20"}));
  // Two samples of four cores and the heading make nine lines.
  ASSERT_EQ(lines.size(), 1u + 2 * 4);
  EXPECT_EQ(lines[0], "Core,Sample,Seconds,Maximum,Average,Minimum");
  EXPECT_THAT(lines[1], ::testing::MatchesRegex("01,0,[0-9]+\\.[0-9]{3},[0-9]+,[0-9]+,[0-9]+"));
  // The rows run through all cores before the next sample starts, so the ninth line is the last
  // core's second sample.
  EXPECT_THAT(lines[8], StartsWith("04,1,"));
}

TEST_F(CliEndToEnd, DisassemblyIsTheListingOfVeltraneDisasm) {
  const std::string description = std::string(VELTRANE_SOURCE_DIR) + "/isa/x16.txt";
  WriteFile(Path("code.bin"), RandomBytes(64, 11));
  const CliResult cli = test::RunCli({"disasm", description, Path("code.bin")});
  ASSERT_EQ(cli.status, 0) << cli.err;
  const std::string listing = Path("listing.txt");
  // The separate disassembler gets the same two inputs and its output goes to a file. A status
  // other than 0 ends the test, so that a failed run is not compared.
  ASSERT_EQ(std::system((std::string(VELTRANE_BUILD_DIR) + "/veltrane-disasm " + description + " " +
                         Path("code.bin") + " > " + listing)
                            .c_str()),
            0);
  EXPECT_EQ(cli.out, ReadFile(listing));
  // Two empty listings would also be equal, so this makes sure that there was something to
  // compare.
  EXPECT_FALSE(cli.out.empty());
}

// A monitor whose catalogue lists each file's size after its name.
class CliCatalogueSizes : public CliEndToEnd {
 protected:
  // The sizes make a catalogue line longer than the file's name, so a command that took the whole
  // line for the name would not find the file.
  CliCatalogueSizes() : CliEndToEnd({"--catalogue-sizes"}) {}
};

TEST_F(CliCatalogueSizes, FlashCommandsTakeTheNameOfALineAndReportWhatTheCatalogueShowsAfter) {
  // The sizes must not show up in the list, because its lines are what a script hands back to
  // `flash get` or `flash delete`.
  EXPECT_EQ(Ok({"flash", "list"}), "File\nreadme.txt\nshell.bin\n");
  EXPECT_EQ(Ok({"files"}), "File\nreadme.txt\nshell.bin\n") << "the page's name for the same command";
  EXPECT_THAT(Ok({"flash", "get", "readme.txt", "-o", "-"}),
              StartsWith("Veltrane simulated target flash store\r\n"));

  const auto objects = Objects();
  WriteFile(Path("conf.txt"), "retries=3\nbaud=9\n");
  const CliResult put = Cli({"flash", "put", Path("conf.txt")});
  EXPECT_EQ(put.status, 0) << put.err;
  // The message reports what the catalogue says after the write, which means that the new line,
  // size included, was recognized as this file.
  EXPECT_THAT(put.err, HasSubstr("File conf.txt stored: the catalogue lists it"));
  EXPECT_THAT(Ok({"flash", "list"}), HasSubstr("\nconf.txt\n"));
  EXPECT_EQ(Objects(), objects) << "the object the file went through is gone";

  const CliResult deleted = Cli({"flash", "delete", "conf.txt"});
  EXPECT_EQ(deleted.status, 0) << deleted.err;
  EXPECT_THAT(deleted.err, HasSubstr("File conf.txt deleted: the catalogue no longer lists it"));
  EXPECT_EQ(Ok({"flash", "list"}), "File\nreadme.txt\nshell.bin\n");
}

// Line faults: the second reply to GP (core 02's, in the first sample) and
// the seventh, and the second reply to WO (the first piece's acknowledgement)
// are cut short.
class CliLineFaults : public CliEndToEnd {
 protected:
  // The faults are counted by the target over its whole life and not per command, so the order of
  // the runs in a test decides which reply is cut.
  CliLineFaults() : CliEndToEnd({"--fault", "cut@GP#2", "--fault", "cut@GP#7", "--fault", "cut@WO#2"}) {}
};

TEST_F(CliLineFaults, ASampleThatWasNotTakenIsNotPrintedAndFailsTheRunUnlessKeepGoing) {
  // The first sample asks cores 01 to 04 in turn, so the second reply is core 02's. The run
  // finishes that round, which is why cores 03 and 04 are printed, and then ends without a second
  // sample.
  const CliResult stopped = Cli({"perf", "--count", "2", "--interval", "20"});
  EXPECT_EQ(stopped.status, 1);
  std::vector<std::string> cores;
  // The first four characters are enough to tell core and sample, as in "01,0"; of the heading
  // they leave "Core".
  for (const std::string& row : Lines(stopped.out)) cores.push_back(row.substr(0, 4));
  EXPECT_EQ(cores, (std::vector<std::string>{"Core", "01,0", "03,0", "04,0"})) << stopped.out;
  EXPECT_THAT(stopped.err, HasSubstr("veltrane-cli: core 02: sample 0 not taken: "));

  // GP 7 is core 03's of this run's first sample.
  const CliResult kept = Cli({"perf", "--keep-going", "--count", "2", "--interval", "20"});
  // The stopped run used up four replies, so the seventh is the third of this run. Core 03 is
  // missing from the first sample but is back in the second, and the status is 0 because going on
  // was asked for.
  EXPECT_EQ(kept.status, 0) << kept.err;
  cores.clear();
  for (const std::string& row : Lines(kept.out)) cores.push_back(row.substr(0, 4));
  EXPECT_EQ(cores,
            (std::vector<std::string>{"Core", "01,0", "02,0", "04,0", "01,1", "02,1", "03,1", "04,1"}));
  EXPECT_THAT(kept.err, HasSubstr("core 03: sample 0 not taken"));
}

TEST_F(CliLineFaults, AFailedLoadDeletesTheObjectItMade) {
  WriteFile(Path("in.bin"), RandomBytes(1000, 9));
  const auto before = Objects();
  // At this block size the 1000 bytes take four pieces, three of 256 and one of 232, so the fault
  // at the first one leaves most of the object unwritten.
  const CliResult result = Cli({"--text", "--block-size", "256", "load", Path("in.bin")});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_THAT(result.err,
              HasSubstr("Handhacking error occurs, transfered bytes: 256 Error code: 2 (read failed: "));
  // The tool would add such a note if the clean-up had failed too; its absence and the unchanged
  // table say the same thing from two sides.
  EXPECT_THAT(result.err, Not(HasSubstr("not deleted")));
  EXPECT_EQ(Objects(), before) << "the half-made object is gone";
}

// The first reply to RO is cut short.
class CliReadFault : public CliEndToEnd {
 protected:
  // The cut is used up by the first reply it meets, so each test with this fixture gets one failed
  // read and no more.
  CliReadFault() : CliEndToEnd({"--fault", "cut@RO#1"}) {}
};

TEST_F(CliReadFault, AFailedSaveSaysWhy) {
  const CliResult result = Cli({"save", "3", Path("out.bin")});
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.err,
              ::testing::MatchesRegex("veltrane-cli: Handhacking error occurs \\(read failed: [0-9]+ of "
                                      "[0-9]+ bytes in 200 ms\\)\n"));
}

// A load reads nothing back unless asked: the first RO is the verify's.
TEST_F(CliReadFault, AVerifyWhoseReadBackFailsFailsTheCommand) {
  WriteFile(Path("in.bin"), RandomBytes(100, 5));
  // The plain load comes first to show that it sends no RO. The fault is therefore still waiting
  // when the second load starts its verification.
  const CliResult plain = Cli({"load", Path("in.bin")});
  EXPECT_EQ(plain.status, 0) << "no RO met the cut: " << plain.err;
  const CliResult result = Cli({"load", Path("in.bin"), "--verify"});
  // The data was written without a fault, yet an object that could not be checked counts as a
  // failure when a check was asked for.
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "") << "no selector is printed as loaded";
  EXPECT_THAT(result.err,
              ::testing::MatchesRegex("(.|\n)*veltrane-cli: object [0-9A-F]{6}: not verified: read "
                                      "failed: [0-9]+ of [0-9]+ bytes in 200 ms\n"));
}

// Paced like the wire, so that a large transfer is still running when Ctrl+C comes.
class CliInterrupt : public CliEndToEnd {
 protected:
  CliInterrupt() : CliEndToEnd({"--paced"}) {}

  // Starts the command with its progress on a terminal and presses Ctrl+C
  // once the first progress line shows.
  CliResult InterruptAfterProgress(std::vector<std::string> arguments) {
    // The process is kept as an object here, and not run to its end in one call, because the
    // interrupt has to be sent while it works.
    test::CliProcess child(Line(std::move(arguments)), {}, true);
    // A percent sign means that the transfer has begun; an interrupt sent earlier could meet the
    // tool before there is anything to clean up.
    EXPECT_TRUE(child.WaitForStderr("%", 20000)) << "no progress on the terminal";
    child.Interrupt();
    return child.Finish();
  }
};

TEST_F(CliInterrupt, CtrlCDuringALoadDeletesTheHalfMadeObject) {
  // 256 << 10 is 262144 bytes, or 1024 blocks of 256, which leaves plenty of transfer after the
  // first progress figure.
  WriteFile(Path("big.bin"), RandomBytes(256 << 10, 5));
  const auto before = Objects();
  const CliResult result = InterruptAfterProgress({"--block-size", "256", "load", Path("big.bin")});
  // 130 is the shell's convention for a command ended by Ctrl+C: 128 plus the signal's number, 2.
  EXPECT_EQ(result.status, 130) << result.err;
  EXPECT_THAT(result.err, HasSubstr("Load"));
  EXPECT_EQ(result.out, "") << "no selector for an object that is gone";
  EXPECT_EQ(Objects(), before) << "the half-made object was deleted";
  EXPECT_THAT(Ok({"cores"}), StartsWith("Core\tLink\n01\tattached\n")) << "the next command works";
}

TEST_F(CliInterrupt, CtrlCDuringASaveLeavesNoPartialFile) {
  // Seconds of text-form replies of 256 bytes on the paced wire. The load
  // before takes the wire time of its bytes; blocks of 4 KiB keep a slow
  // (sanitized) target within each acknowledgement's wait.
  WriteFile(Path("big.bin"), RandomBytes(128 << 10, 6));
  const std::string selector = Trimmed(Ok({"--binary", "--block-size", "4096", "load", Path("big.bin")}));
  // The output path already holds a file, so the test can tell an untouched file from one that was
  // cut short or removed.
  WriteFile(Path("old.bin"), "an older file");
  const CliResult result =
      InterruptAfterProgress({"--text", "--block-size", "256", "save", selector, Path("old.bin")});
  EXPECT_EQ(result.status, 130) << result.err;
  // The file keeps its old content because the bytes are gathered under a second name, the one
  // checked below, until the save is complete.
  EXPECT_EQ(ReadFile(Path("old.bin")), "an older file") << "the file named is as it was";
  EXPECT_FALSE(std::filesystem::exists(Path("old.bin.partial"))) << "the partial file was removed";
  // 128 << 10 is 20000 hex, so offset 1FFF0 is the start of the last 16 bytes. Reading them shows
  // that the object is whole and that no reply left over from the interrupted save is taken for
  // this one.
  EXPECT_TRUE(Ok({"read", selector, "1FFF0", "16"}) == ReadFile(Path("big.bin")).substr(0x1FFF0, 16))
      << "the link stays usable";
}

TEST_F(CliInterrupt, CtrlCDuringADebugSessionPutsEveryCodeBack) {
  const std::string code = Ok({"read", "30", "300", "0x50"});
  // A log point alone never stops: the session runs until Ctrl+C.
  test::CliProcess child(Line({"debug", "demo", "--break", "310 log R1={R1}"}), {}, true);
  // The log line proves that the breakpoint is in the code and has been passed, so the interrupt
  // falls into a session that has something to put back.
  ASSERT_TRUE(child.WaitForStdout("log 00000310: R1=", 20000)) << "no log line";
  child.Interrupt();
  const CliResult result = child.Finish();
  EXPECT_EQ(result.status, 130) << result.err;
  // The comparison covers the log point's place and its surroundings; a breakpoint left there
  // would show as changed code.
  EXPECT_EQ(Ok({"read", "30", "300", "0x50"}), code) << "every code is back";
}

}  // namespace
}  // namespace veltrane
