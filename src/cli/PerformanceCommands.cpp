// Performance samples of every core, and the disassembly listing.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>

#include "cli/CliCommands.h"
#include "debug/Disassembler.h"
#include "pmon/CurrentPerformance.h"
#include "pmon/PerformanceMonitor.h"

namespace veltrane::cli {

namespace {

// The graphs are the window's; here only the numbers count.
class NoGraphs final : public GraphSink {
 public:
  void Clear(size_t) override {}
  void XorSegments(size_t, PMHistory::Trace, const std::vector<GraphPoint>&) override {}
};

struct PerfArguments {
  int count = 0;
  int intervalMs = 0;
  bool set = false;
  bool keepGoing = false;
  bool current = false;
};

int64_t SteadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// One CSV line per core whose GP of this tick came (with --json one JSON
// object per line, so that a run until Ctrl+C is read as it goes): a core
// whose GP failed has no line for the sample (its earlier values are no
// sample of now) and a line on stderr instead. False when a GP failed.
bool PrintSample(const PerformanceMonitor& monitor, int sample, bool json) {
  bool all = true;
  for (size_t core = 0; core < monitor.CoreCount(); ++core) {
    if (const LinkStatus& taken = monitor.LastSample(core); !taken) {
      std::cerr << "veltrane-cli: core " << monitor.CoreId(core) << ": sample " << sample
                << " not taken: " << taken.error().Describe() << "\n";
      all = false;
      continue;
    }
    const PMHistory& history = monitor.History(core);
    const int last = history.count - 1;
    if (json) {
      const Json line = {{"Core", monitor.CoreId(core)},
                         {"Sample", sample},
                         {"Seconds", static_cast<double>(history.timeMs[last]) / 1000.0},
                         {"Maximum", history.Sample(PMHistory::kMaximum, last)},
                         {"Average", history.Sample(PMHistory::kAverage, last)},
                         {"Minimum", history.Sample(PMHistory::kMinimum, last)}};
      std::cout << JsonText(line, false) << "\n";
      continue;
    }
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.3f", static_cast<double>(history.timeMs[last]) / 1000.0);
    std::cout << monitor.CoreId(core) << "," << sample << "," << seconds << ","
              << history.Sample(PMHistory::kMaximum, last) << "," << history.Sample(PMHistory::kAverage, last)
              << "," << history.Sample(PMHistory::kMinimum, last) << "\n";
  }
  std::cout << std::flush;
  return all;
}

// As the performance monitor: one GP per core each period, one CSV line per
// core and sample: the window's columns, after the core's id. The target's
// own parameters are sampled; --set writes the settings file's first, as
// the window does when it opens.
void Perf(CliSession& session, const PerfArguments& a) {
  Channel& channel = session.channel();
  PerformanceMonitor monitor(channel, SteadyMs);
  monitor.Load(ReadPMonSettings(session.settingsFile()));
  NoGraphs graphs;
  monitor.Open(
      channel.link().coreList(), graphs,
      a.set ? PerformanceMonitor::OpenWrites::kParameters : PerformanceMonitor::OpenWrites::kNothing);
  if (monitor.CoreCount() == 0) throw Failure("no cores: the core list was not read");
  const int periodMs = a.intervalMs > 0 ? a.intervalMs : SamplingPeriodMs(monitor.rate());

  const bool json = session.options().json;
  if (!json) std::cout << "Core,Sample,Seconds,Maximum,Average,Minimum\n" << std::flush;
  auto next = std::chrono::steady_clock::now();
  for (int sample = 0; a.count == 0 || sample < a.count; ++sample) {
    next += std::chrono::milliseconds(periodMs);
    while (std::chrono::steady_clock::now() < next) {
      CheckInterrupt();
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
          next - std::chrono::steady_clock::now(), std::chrono::milliseconds(50)));
    }
    CheckInterrupt();
    if (!monitor.Tick(graphs)) throw Failure("performance not sampled");
    const bool taken = PrintSample(monitor, sample, json);
    session.PassUnrequested();
    if (!taken && !a.keepGoing) throw Failure("a sample was not taken (--keep-going samples on)");
  }
}

// The message box's three figures, null when the target holds no measure
// interval (the box then says so), and the interval in microseconds.
Json CurrentPerfJson(const PerformanceSnapshot& snapshot) {
  auto rate = [&snapshot](uint32_t count) {
    return snapshot.interval == 0 ? Json() : Json(static_cast<double>(count) / snapshot.interval);
  };
  return {{"Average performance", rate(snapshot.average)},
          {"Min. performance", rate(snapshot.minimum)},
          {"Max. performance", rate(snapshot.maximum)},
          {"Measure interval", snapshot.interval / 100.0}};
}

// "Current performance": the selected core's counters over the measure
// interval the target holds, as the message box shows them.
void CurrentPerf(CliSession& session) {
  Channel& channel = session.channel();
  const auto counters = channel.GetPerformance(session.route());
  if (!counters) Fail("performance not read", counters.error());
  uint8_t controlWord[3] = {};
  if (const LinkStatus read =
          channel.ReadObject(session.route(), session.settings().selectors.systemRegisters,
                             kPmControlWordOffset, 3, controlWord);
      !read) {
    Fail("measure interval not read", read.error());
  }
  const PerformanceSnapshot snapshot = SnapshotOf(*counters, controlWord);
  std::string text = PerformanceText(snapshot);
  for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", at)) text.erase(at, 1);
  session.Print(text + "\n", CurrentPerfJson(snapshot));
}

struct DisasmArguments {
  std::string description, file;
};

void Disasm(const DisasmArguments& a, bool json) {
  const InstructionSetFiles files = {a.description};
  InstructionSetCache cache(files);
  const std::vector<uint8_t> bytes = ReadInputFile(a.file);
  const auto listing = DisassemblyListing(cache, bytes);
  if (!listing) throw Failure(listing.error().text);
  std::string lines = WithLineFeeds(*listing);
  if (json) {
    Json array = Json::array();
    for (size_t start = 0; start < lines.size();) {
      const size_t end = std::min(lines.find('\n', start), lines.size());
      array.push_back(lines.substr(start, end - start));
      start = end + 1;
    }
    lines = JsonText(Json{{"Listing", std::move(array)}}) + "\n";
  }
  std::fwrite(lines.data(), 1, lines.size(), stdout);
  if (std::fflush(stdout) != 0) throw Failure("the listing could not be written");
}

}  // namespace

void AddPerformanceCommands(CLI::App& app, CommandLine& line) {
  {
    auto a = Arguments<PerfArguments>();
    auto* c = app.add_subcommand(
        "perf",
        "Sample every core's performance counters as CSV, as the performance monitor, with the parameters "
        "the target holds; --current shows the selected core's performance once.");
    auto* count = c->add_option("--count", a->count, "samples to take; 0 samples until Ctrl+C")
                      ->check(CLI::NonNegativeNumber)
                      ->type_name("N")
                      ->capture_default_str();
    auto* interval = c->add_option("--interval", a->intervalMs,
                                   "milliseconds between samples (default: the settings' period)")
                         ->check(CLI::PositiveNumber)
                         ->type_name("MS");
    auto* set = c->add_flag("--set", a->set,
                            "first write every core's parameters of the settings file to the target, as the "
                            "performance monitor window does when it opens");
    auto* keepGoing =
        c->add_flag("--keep-going", a->keepGoing,
                    "go on after a sample that was not taken (it is said on stderr and left out); "
                    "the exit status is then 0");
    c->add_flag("--current", a->current,
                "the selected core's average, minimum and maximum performance over the target's measure "
                "interval, as \"Current performance\"")
        ->excludes(count)
        ->excludes(interval)
        ->excludes(set)
        ->excludes(keepGoing);
    c->callback(
        [&line, a] { line.action = [a](CliSession& s) { a->current ? CurrentPerf(s) : Perf(s, *a); }; });
  }
  {
    auto a = Arguments<DisasmArguments>();
    auto* c = app.add_subcommand("disasm", "The disassembly listing of FILE with the instruction set DESCRIPTION.");
    c->add_option("DESCRIPTION", a->description, "the instruction set description file")->required();
    c->add_option("FILE", a->file, "the code to disassemble")->required();
    c->callback([&line, a] { line.offlineAction = [a, &line] { Disasm(*a, line.options.json); }; });
  }
}

}  // namespace veltrane::cli
