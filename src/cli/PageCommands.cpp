// The main window's pages as tables, and the PSO viewer's decoding.
#include <iostream>
#include <nlohmann/json.hpp>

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
  session.PrintTable({"Core", "Link"}, rows);
}

void Registers(CliSession& session) {
  const auto page = ReadSystemRegisters(session.channel(), session.route());
  if (!page.read || page.records.empty()) PageNotRead(kRegistersPage);
  session.PrintTable({"Register", "Value"}, SystemRegisterRows(*page.records.front().block));
}

void Status(CliSession& session) {
  const auto read = ReadSystemStatus(session.channel(), session.route());
  if (!read) Fail(PageCaption(kStatusPage) + " not read", read.error());
  const std::string& text = *read;
  if (text.empty()) PageNotRead(kStatusPage);
  if (session.options().json) {
    session.PrintTable({PageCaption(kStatusPage)}, {{Cp1251ToUtf8(ConsoleLineBreaks().Convert(text))}});
    return;
  }
  std::string shown = Cp1251ToUtf8(ConsoleLineBreaks().Convert(text));
  if (shown.back() != '\n') shown += '\n';
  std::cout << shown;
}

void Descriptors(CliSession& session) {
  const auto page = ReadDescriptorTable(session.channel(), session.route());
  if (!page.read) PageNotRead(kDescriptorPage);
  session.PrintTable(kDescriptorHeadings, PageRows(page, kDescriptorColumns, [](const DescriptorRecord& r) {
                       return DescriptorRow(r);
                     }));
  EndOfPage(page, kDescriptorPage);
}

void Interrupts(CliSession& session) {
  const auto page = ReadInterruptTable(session.channel(), session.route());
  if (!page.read) PageNotRead(kInterruptsPage);
  session.PrintTable(kInterruptHeadings, PageRows(page, kInterruptHeadings.size(),
                                                  [](const InterruptRecord& r) { return InterruptRow(r); }));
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
  session.PrintTable(kErrorHeadings, rows);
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
  session.PrintTable({"Process", "Selector", "PSO"}, rows);
  // What was read is shown, then what is missing is said.
  if (!tree.missing.empty()) throw Failure(PageCaption(kProcessesPage) + " not read whole: " + tree.missing);
}

nlohmann::ordered_json GridJson(const std::vector<TextRow>& grid) {
  nlohmann::ordered_json rows = nlohmann::ordered_json::array();
  if (grid.empty()) return rows;
  const TextRow& headings = grid.front();
  for (size_t r = 1; r < grid.size(); ++r) {
    nlohmann::ordered_json row = nlohmann::ordered_json::object();
    for (size_t c = 0; c < headings.size(); ++c) row[headings[c]] = c < grid[r].size() ? grid[r][c] : "";
    rows.push_back(std::move(row));
  }
  return rows;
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

  const std::pair<const char*, const std::vector<TextRow>*> tables[] = {
      {"Export table", &page.exportRows},
      {"Import table", &page.importRows},
      {"System queue", &page.sysQueueRows},
      {"Regular queue", &page.regQueueRows},
  };
  if (session.options().json) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    nlohmann::ordered_json header = nlohmann::ordered_json::object();
    for (const HeaderItem& item : page.headerItems) {
      std::string label = item.label;
      while (!label.empty() && (label.back() == ' ' || label.back() == ':')) label.pop_back();
      header[label] = item.value;
    }
    out["Header"] = std::move(header);
    out["Frames"] = page.frameTabs;
    out["Registers"] = page.regRows;
    for (const auto& [name, rows] : tables) out[name] = GridJson(*rows);
    std::cout << out.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
    return;
  }
  for (const HeaderItem& item : page.headerItems) std::cout << item.Text() << "\n";
  std::cout << "\n";
  for (const std::string& frame : page.frameTabs) std::cout << frame << "\n";
  std::cout << "\n" << TabSeparated({}, page.regRows);
  for (const auto& [name, rows] : tables) {
    std::cout << "\n" << name << "\n" << TabSeparated({}, *rows);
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
