// The main window's pages as tables, and the PSO viewer's decoding.
#include <algorithm>
#include <iostream>
#include <set>

#include "session/ConsoleText.h"
#include "session/Session.h"
#include "cli/CliCommands.h"
#include "common/Cp1251.h"
#include "common/TabText.h"
#include "link/HexText.h"
#include "pages/DescriptorTable.h"
#include "pages/ErrorLog.h"
#include "pages/InterruptTable.h"
#include "pages/MainPageIndex.h"
#include "pages/ProcessLists.h"
#include "pages/SystemRegisters.h"
#include "process/PsoViewer.h"
#include "session/qt/DeviceBridges.h"

namespace veltrane::cli {

namespace {

using Rows = std::vector<std::vector<std::string>>;
using F = JsonForm;

const std::vector<JsonForm> kDescriptorForms = {F::kHex, F::kText, F::kNumber, F::kText,  F::kHex,
                                                F::kHex, F::kHex,  F::kHex,    F::kHex,   F::kHex,
                                                F::kHex, F::kHex,  F::kNumber, F::kNumber};
const std::vector<JsonForm> kInterruptForms = {F::kNumber, F::kHex, F::kNumber};
const std::vector<JsonForm> kErrorForms = {F::kText, F::kHex, F::kHex, F::kHex};

// The "System registers" rows the page shows in hex; the others show a
// decimal number or a word.
const std::set<std::string> kHexRegisters = {"DT Base",
                                             "CSR Value",
                                             "TASK ID",
                                             "Current PSO Selector",
                                             "Process table selector",
                                             "Interrupt table selector",
                                             "PM Code selector",
                                             "PM Process selector"};
const char* const kMeasureIntervalRegister = "PM measure interval";

std::string PageCaption(MainPageIndex page) { return kMainPages[page].caption; }

[[noreturn]] void PageNotRead(MainPageIndex page) {
  throw Failure(PageCaption(page) + " not read: the target's reply was short or missing");
}

// Rows a grid page read, each widened to the page's columns (the null
// descriptor's row has only its first cells).
template <typename Record, typename RowOf>
Rows PageRows(const RecordPage<Record>& page, size_t columns, RowOf rowOf) {
  Rows rows;
  for (const Record& record : page.records) {
    TextRow row = rowOf(record);
    row.resize(columns);
    rows.push_back(std::move(row));
  }
  return rows;
}

// A page that ended early still shows what it read, then says so.
template <typename Record>
void EndOfPage(const RecordPage<Record>& page, MainPageIndex index) {
  if (!page.complete) {
    throw Failure(PageCaption(index) + " ended early after " + Dec(page.records.size()) +
                  " rows: the target's reply was short or missing");
  }
  if (page.tableEntries > page.records.size()) throw Failure(PageCaption(index) + ": " + PageShortfall(page));
}

void Devices(CliSession& session) {
  DeviceBridges bridges(PacedSimOptions());
  Rows rows;
  for (const DeviceListing& device : ListDevices(bridges.bridge()))
    rows.push_back({device.serial, device.description});
  session.PrintTable({"Serial number", "Port"}, rows);
}

void Cores(CliSession& session) {
  Channel& channel = session.channel();
  // Opening asked once already; the main window asks again on its next tick.
  if (channel.link().coreList().size() < 2) {
    const auto ids = channel.ListCores();
    if (!ids) Fail("core list not read", ids.error());
    channel.link().SetCoreIds(*ids);
  }
  const auto& cores = channel.link().coreList();
  Rows rows;
  for (size_t i = 1; i < cores.size(); ++i) rows.push_back({cores[i], i == 1 ? "attached" : "routed"});
  session.PrintTable({"Core", "Link"}, rows, {F::kHex, F::kText});
}

// A register's value for --json: hex as shown, a decimal number as a number,
// a word as text; the measure interval as a number of microseconds rather
// than a text with its unit.
Json RegisterValue(const SystemRegisterBlock& block, const TextRow& row) {
  if (row[0] == kMeasureIntervalRegister) return block.pmControl.MeasureInterval() / 100.0;
  return JsonCell(row[1], kHexRegisters.contains(row[0]) ? F::kHex : F::kNumber);
}

void Registers(CliSession& session) {
  const auto page = ReadSystemRegisters(session.channel(), session.route());
  if (!page.read || page.records.empty()) PageNotRead(kRegistersPage);
  const SystemRegisterBlock& block = *page.records.front().block;
  const std::vector<TextRow> rows = SystemRegisterRows(block);
  if (!session.options().json) {
    session.PrintTable({"Register", "Value"}, rows);
    return;
  }
  Json array = Json::array();
  for (const TextRow& row : rows)
    array.push_back({{"Register", row[0]}, {"Value", RegisterValue(block, row)}});
  session.Print({}, array);
}

void Status(CliSession& session) {
  const auto read = ReadSystemStatus(session.channel(), session.route());
  if (!read) Fail(PageCaption(kStatusPage) + " not read", read.error());
  const std::string& text = *read;
  if (text.empty()) PageNotRead(kStatusPage);
  std::string shown = Cp1251ToUtf8(ConsoleLineBreaks().Convert(text));
  const Json json = {{PageCaption(kStatusPage), shown}};
  if (shown.back() != '\n') shown += '\n';
  session.Print(shown, json);
}

void Descriptors(CliSession& session) {
  const auto page = ReadDescriptorTable(session.channel(), session.route());
  if (!page.read) PageNotRead(kDescriptorPage);
  session.PrintTable(
      kDescriptorHeadings,
      PageRows(page, kDescriptorColumns, [](const DescriptorRecord& r) { return DescriptorRow(r); }),
      kDescriptorForms);
  EndOfPage(page, kDescriptorPage);
}

void Interrupts(CliSession& session) {
  const auto page = ReadInterruptTable(session.channel(), session.route());
  if (!page.read) PageNotRead(kInterruptsPage);
  session.PrintTable(
      kInterruptHeadings,
      PageRows(page, kInterruptHeadings.size(), [](const InterruptRecord& r) { return InterruptRow(r); }),
      kInterruptForms);
  EndOfPage(page, kInterruptsPage);
}

// As the "Exceptions" page refresh: the records written since the last
// clearing, newest first, which the read then clears.
void Errors(CliSession& session) {
  const ErrorLogPage page = ReadErrorLog(session.channel(), session.route());
  if (!page.status && page.newRecords.empty())
    Fail(PageCaption(kExceptionsPage) + " not read", page.status.error());
  Rows rows;
  for (const ErrorRecord& record : page.newRecords) rows.push_back(ErrorRow(record));
  session.PrintTable(kErrorHeadings, rows, kErrorForms);
  // Shown but still in the target: the next read shows them again.
  if (!page.status) Fail(PageCaption(kExceptionsPage) + " not cleared on the target", page.status.error());
}

// The "Processes" tree's top-level nodes, in the tree's order: the node's
// text (name and state), the process image and its PSO.
void Processes(CliSession& session) {
  const auto tree = ReadProcessTree(session.channel(), session.route(), session.settings().selectors);
  Rows rows;
  for (const TreeNode& node : tree.nodes) {
    const auto record = TreeNodeRecord(node, 0);
    if (!record) continue;
    rows.push_back(
        {node.text, Hex(record->selector, 6), record->psoSelector ? Hex(record->psoSelector, 6) : ""});
  }
  session.PrintTable({"Process", "Selector", "PSO"}, rows, {F::kText, F::kHex, F::kHex});
  // What was read is shown, then what is missing is said.
  if (!tree.missing.empty()) throw Failure(PageCaption(kProcessesPage) + " not read whole: " + tree.missing);
}

// A PSO viewer grid (its heading row first) for --json: the blank row an
// empty grid keeps is no entry.
Json GridJson(const std::vector<TextRow>& grid, const std::vector<JsonForm>& forms) {
  if (grid.empty()) return Json::array();
  std::vector<TextRow> entries;
  for (size_t r = 1; r < grid.size(); ++r) {
    const bool blank =
        std::all_of(grid[r].begin(), grid[r].end(), [](const std::string& c) { return c.empty(); });
    if (!blank) entries.push_back(grid[r]);
  }
  return JsonRows(grid.front(), entries, forms);
}

// The header items' values for --json, in the viewer's order: offsets in hex
// as the viewer shows them, counts and sizes as numbers (the activity timer
// in microseconds, memory and capacity in bytes), queue pointers as
// [read, write].
std::vector<Json> PsoHeaderValues(const PsoHeader& h, const std::vector<HeaderItem>& items) {
  auto shown = [&items](size_t i) { return i < items.size() ? Json(items[i].value) : Json(); };
  return {h.activityTimer / 5.0,
          uint64_t{h.availableMemory} * 32,
          h.availableObjects,
          shown(3),
          h.exportCount,
          shown(5),
          h.importCount,
          shown(7),
          h.sysQueueCapacity,
          Json::array({h.sysQueueRead, h.sysQueueWrite}),
          shown(10),
          h.regQueueCapacity,
          Json::array({h.regQueueRead, h.regQueueWrite}),
          shown(13),
          h.contextStackLimit,
          shown(15)};
}

std::string WithoutColon(std::string label) {
  while (!label.empty() && (label.back() == ' ' || label.back() == ':')) label.pop_back();
  return label;
}

struct PsoArguments {
  std::string selector;
  uint32_t key = 0;
};

// The PSO viewer's page of the PSO: its header fields, its frames, the last
// frame's registers, and the export, import and queue tables.
void Pso(CliSession& session, const PsoArguments& arguments) {
  Channel& channel = session.channel();
  PsoViewer viewer;
  viewer.SetPendingRequest(CoreSelectorFor(arguments.key, channel.link().coreList(), session.selectedCore()));
  viewer.FormActivate(channel);
  const PsoViewerPage page = viewer.PSOTabChange();
  if (!page.held) throw Failure("PSO " + Hex(arguments.key, 6) + " not read: no length, or a short reply");

  struct Grid {
    const char* name;
    const std::vector<TextRow>* rows;
    std::vector<JsonForm> forms;
  };
  const std::vector<JsonForm> queueForms(kQueueGridHeadings.size(), F::kHex);
  const Grid tables[] = {
      {"Export table", &page.exportRows, {F::kHex, F::kHex, F::kText}},
      {"Import table", &page.importRows, {F::kHex, F::kNumber}},
      {"System queue", &page.sysQueueRows, queueForms},
      {"Regular queue", &page.regQueueRows, queueForms},
  };
  if (session.options().json) {
    Json header = Json::object();
    const auto& bytes = viewer.tabs()[*viewer.currentTab()].bytes;
    if (const auto decoded = bytes ? ReadPsoHeader(*bytes) : std::nullopt) {
      const std::vector<Json> values = PsoHeaderValues(*decoded, page.headerItems);
      for (size_t i = 0; i < page.headerItems.size() && i < values.size(); ++i) {
        header[WithoutColon(page.headerItems[i].label)] = values[i];
      }
    }
    Json out = {{"Header", std::move(header)}, {"Frames", page.frameTabs}, {"Registers", page.regRows}};
    for (const Grid& grid : tables) out[grid.name] = GridJson(*grid.rows, grid.forms);
    session.Print({}, out);
    return;
  }
  for (const HeaderItem& item : page.headerItems) std::cout << item.Text() << "\n";
  std::cout << "\n";
  for (const std::string& frame : page.frameTabs) std::cout << frame << "\n";
  std::cout << "\n" << TabSeparated({}, page.regRows);
  for (const Grid& grid : tables) {
    std::cout << "\n" << grid.name << "\n" << TabSeparated({}, *grid.rows);
  }
}

// A command that takes no arguments and runs `run` on the device.
void AddPage(CLI::App& app, CommandLine& line, const char* name, const std::string& description,
             void (*run)(CliSession&)) {
  app.add_subcommand(name, description)->callback([&line, run] { line.action = run; });
}

}  // namespace

void AddPageCommands(CLI::App& app, CommandLine& line) {
  AddPage(app, line, "devices", "List the bridges that can be opened: serial number and port, one per line.",
          Devices);
  AddPage(app, line, "cores", "List the target's cores: the core the bridge is attached to first.", Cores);
  AddPage(app, line, "registers", "The \"System registers\" page of the core.", Registers);
  AddPage(app, line, "status", "The \"System status\" page: the monitor's status text.", Status);
  AddPage(app, line, "descriptors", "The \"Descriptor Table\" page.", Descriptors);
  AddPage(app, line, "interrupts", "The \"Interrupts\" page.", Interrupts);
  AddPage(app, line, "errors",
          "The \"Exceptions\" page: error log records written since the last read, newest first; "
          "the read clears them, as the page does.",
          Errors);
  AddPage(app, line, "processes", "The \"Processes\" page: each process with its state, image and PSO.",
          Processes);
  AddPage(app, line, "files", "The \"Files\" page: the same as flash list.", ListFlashFiles);

  auto arguments = Arguments<PsoArguments>();
  auto* pso = app.add_subcommand("pso", "A PSO's fields, as the PSO viewer decodes them.");
  pso->add_option("SELECTOR", arguments->selector, "the PSO's selector (hex)")->required();
  pso->callback([&line, arguments] {
    arguments->key = static_cast<uint32_t>(HexArgument(arguments->selector, "SELECTOR", 0xFFFFFF));
    line.action = [arguments](CliSession& session) { Pso(session, *arguments); };
  });
}

}  // namespace veltrane::cli
