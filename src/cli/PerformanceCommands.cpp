// Performance samples of every core, and the disassembly listing.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <thread>

#include "cli/CliCommands.h"
#include "debug/Disassembler.h"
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
};

int64_t SteadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// As the performance monitor: the parameters of the settings file written to
// every core when it opens, then one GP per core each period. One CSV line per
// core and sample: the window's columns, after the core's id.
void Perf(CliSession& session, const PerfArguments& a) {
  Channel& channel = session.channel();
  PerformanceMonitor monitor(channel, SteadyMs);
  monitor.Load(ReadPMonSettings(session.settingsFile()));
  NoGraphs graphs;
  monitor.Open(channel.link().coreList(), graphs);
  if (monitor.CoreCount() == 0) throw Failure("no cores: the core list was not read");
  const int periodMs = a.intervalMs > 0 ? a.intervalMs : SamplingPeriodMs(monitor.rate());

  std::cout << "Core,Sample,Seconds,Maximum,Average,Minimum\n" << std::flush;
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
    for (size_t core = 0; core < monitor.CoreCount(); ++core) {
      const PMHistory& history = monitor.History(core);
      if (history.count == 0) continue;
      const int last = history.count - 1;
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, "%.3f", static_cast<double>(history.timeMs[last]) / 1000.0);
      std::cout << monitor.CoreId(core) << "," << sample << "," << seconds << ","
                << history.Sample(PMHistory::kMaximum, last) << "," << history.Sample(PMHistory::kAverage, last)
                << "," << history.Sample(PMHistory::kMinimum, last) << "\n";
    }
    std::cout << std::flush;
    session.PassUnrequested();
  }
}

struct DisasmArguments {
  std::string description, file;
};

void Disasm(const DisasmArguments& a) {
  const InstructionSetFiles files = {a.description};
  InstructionSetCache cache(files);
  const std::vector<uint8_t> bytes = ReadInputFile(a.file);
  const auto listing = DisassemblyListing(cache, bytes);
  if (!listing) throw Failure(listing.error().text);
  const std::string lines = WithLineFeeds(*listing);
  std::fwrite(lines.data(), 1, lines.size(), stdout);
  if (std::fflush(stdout) != 0) throw Failure("the listing could not be written");
}

}  // namespace

void AddPerformanceCommands(CLI::App& app, CommandLine& line) {
  {
    auto a = Arguments<PerfArguments>();
    auto* c = app.add_subcommand("perf", "Sample every core's performance counters as CSV, as the performance monitor.");
    c->add_option("--count", a->count, "samples to take; 0 samples until Ctrl+C")
        ->check(CLI::NonNegativeNumber)
        ->type_name("N")
        ->capture_default_str();
    c->add_option("--interval", a->intervalMs, "milliseconds between samples (default: the settings' period)")
        ->check(CLI::PositiveNumber)
        ->type_name("MS");
    c->callback([&line, a] { line.action = [a](CliSession& s) { Perf(s, *a); }; });
  }
  {
    auto a = Arguments<DisasmArguments>();
    auto* c = app.add_subcommand("disasm", "The disassembly listing of FILE with the instruction set DESCRIPTION.");
    c->add_option("DESCRIPTION", a->description, "the instruction set description file")->required();
    c->add_option("FILE", a->file, "the code to disassemble")->required();
    c->callback([&line, a] { line.offlineAction = [a] { Disasm(*a); }; });
  }
}

}  // namespace veltrane::cli
