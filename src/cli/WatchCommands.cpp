// The watch list from a shell: typed values sampled as the window samples them.
#include "cli/WatchCommands.h"

#include <chrono>
#include <cstdio>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "cli/CliCommands.h"
#include "watch/WatchList.h"

namespace veltrane::cli {

namespace {

// The initial values are also the defaults that the help shows, through capture_default_str.
struct WatchArguments {
  std::vector<std::string> entries;
  int intervalMs = kDefaultWatchPeriodMs;
  int count = 0;
  bool changesOnly = false;
};

// Keeps the order given and throws UsageError at the first text that does not parse or repeats a
// name. It runs twice per command: during parsing with an empty default core, for the syntax
// alone, and again in WatchEntries with the session's core.
std::vector<WatchEntry> ParseEntries(const std::vector<std::string>& texts, const std::string& defaultCore) {
  std::vector<WatchEntry> entries;
  // Maps each name to the text that first used it, so that the message can quote both.
  std::map<std::string, std::string> names;
  for (const std::string& text : texts) {
    ParsedEntry parsed = ParseWatchEntry(text, defaultCore);
    if (!parsed.entry) throw UsageError(parsed.error);
    // emplace leaves an existing name alone and returns its element, so `at` leads to the earlier
    // text. Names must be unique because they become the CSV headings and the JSON keys.
    if (const auto [at, fresh] = names.emplace(parsed.entry->name, text); !fresh)
      throw UsageError("\"" + text + "\" and \"" + at->second + "\" have the same name " + at->first);
    entries.push_back(std::move(*parsed.entry));
  }
  return entries;
}

// The entries' cores are in the core list and their bytes inside their
// objects: what cannot be watched is a usage error before the first tick.
void CheckEntries(Channel& channel, const std::vector<WatchEntry>& entries) {
  const auto& list = channel.link().coreList();
  // The search below starts behind element 0, so a list shorter than two has nothing that an
  // entry's core could match.
  if (list.size() < 2) throw Failure("the core list was not read: the entries' cores cannot be told apart");
  // Keyed by core and selector, so several entries in one object cost a single length request.
  std::map<std::pair<std::string, uint32_t>, uint32_t> lengths;
  for (const WatchEntry& e : entries) {
    if (std::find(list.begin() + 1, list.end(), e.core) == list.end())
      throw UsageError(e.name + ": core " + e.core + " is not in the core list");
    const auto key = std::make_pair(e.core, e.selector);
    if (!lengths.contains(key)) {
      const auto length = channel.GetObjectLength(RouteOfCore(channel.link(), e.core), e.selector);
      if (!length) Fail(e.name + ": the object's length not read", length.error());
      lengths[key] = *length;
    }
    // An end equal to the length is still inside: for an object of 8 bytes, 8 passes and 9 is
    // refused.
    if (e.End() > lengths[key])
      throw UsageError(e.name + ": offset past the object's length (" + std::to_string(lengths[key]) +
                       " bytes)");
  }
}

}  // namespace

// Counts from the clock's own epoch, so only the difference between two results has a meaning;
// setting the system time does not disturb it.
int64_t SteadyMs() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

std::vector<WatchEntry> WatchEntries(CliSession& session, const std::vector<std::string>& texts) {
  Channel& channel = session.channel();
  const auto& list = channel.link().coreList();
  // Cast to size_t, a negative index becomes huge and fails the bound check, which leaves the
  // default core empty instead of reading outside the list.
  const std::string defaultCore =
      static_cast<size_t>(session.selectedCore()) < list.size() ? list[session.selectedCore()] : "";
  std::vector<WatchEntry> entries = ParseEntries(texts, defaultCore);
  CheckEntries(channel, entries);
  return entries;
}

std::string WatchValueJson(const WatchType& type, const std::optional<uint64_t>& value) {
  if (!value) return "null";
  const std::string text = WatchValueText(type, *value);
  // Text with an N or I, such as NAN or -INF, has no JSON number form and is quoted. The E of an
  // exponent does not match, so 1.5E+10 stays a number.
  const bool number = type.kind != WatchKind::kHex && text.find_first_of("NI") == std::string::npos;
  // The replace handler turns invalid UTF-8 into U+FFFD where dump would otherwise throw.
  return number ? text : nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

namespace {

// Writes the sampler's current values to standard output as CSV or as one JSON object per line. It
// keeps only a reference, so the sampler must outlive it, and Line shows whatever the latest Tick
// left in the sampler's state.
class TickWriter {
 public:
  TickWriter(const WatchSampler& sampler, bool json) : sampler_(sampler), json_(json) {}

  void Heading() const {
    // JSON lines carry the names themselves, so they need no heading.
    if (json_) return;
    std::cout << "Time";
    for (const WatchEntry& e : sampler_.entries()) std::cout << "," << CsvField(e.name);
    std::cout << "\n" << std::flush;
  }

  // The tick's values as text; a line is written when they differ from the
  // last line's, or always without changesOnly.
  void Line(double seconds, bool changesOnly) {
    std::vector<std::string> values;
    for (size_t i = 0; i < sampler_.entries().size(); ++i) {
      const WatchType& type = sampler_.entries()[i].type;
      const auto& current = sampler_.State(i).current;
      values.push_back(json_ ? WatchValueJson(type, current) : current ? WatchValueText(type, *current) : "");
    }
    // The formatted texts are compared, not the raw values, so a change that the format does not
    // show writes no line, while a value that can no longer be read does. `written_` lets the
    // first tick through.
    if (changesOnly && written_ && values == last_) return;
    char t[32];
    std::snprintf(t, sizeof t, "%.3f", seconds);
    if (json_) {
      // The values are JSON text already and go in as they are; dumping them again would quote the
      // numbers.
      std::cout << "{\"t\": " << t;
      for (size_t i = 0; i < values.size(); ++i)
        std::cout << ", "
                  << nlohmann::json(sampler_.entries()[i].name)
                         .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)
                  << ": " << values[i];
      std::cout << "}";
    } else {
      std::cout << t;
      for (const std::string& v : values) std::cout << "," << v;
    }
    // Flushed per line, so that a program reading through a pipe gets each tick as it happens.
    std::cout << "\n" << std::flush;
    last_ = std::move(values);
    written_ = true;
  }

 private:
  const WatchSampler& sampler_;
  bool json_;
  std::vector<std::string> last_;
  bool written_ = false;
};

void Watch(CliSession& session, const WatchArguments& a) {
  std::vector<WatchEntry> entries = WatchEntries(session, a.entries);

  WatchSampler sampler(session.channel(), SteadyMs);
  // Must come before Heading, which takes the column names from the sampler.
  sampler.SetEntries(std::move(entries));
  TickWriter writer(sampler, session.options().json);
  writer.Heading();
  const auto start = std::chrono::steady_clock::now();
  auto next = start;
  for (int tick = 0; a.count == 0 || tick < a.count; ++tick) {
    // Waits in slices of at most 20 ms, so Ctrl+C is noticed soon even with an interval of 10
    // seconds. The first tick does not wait, because `next` equals `start`.
    while (std::chrono::steady_clock::now() < next) {
      CheckInterrupt();
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
          next - std::chrono::steady_clock::now(), std::chrono::milliseconds(20)));
    }
    // Needed as well as the check in the wait: when a tick is late, the wait loop's body does not
    // run at all.
    CheckInterrupt();
    // Taken before the reads, so the time marks when the sample began and not how long it took.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const auto result = sampler.Tick();
    // A failed read is reported and the watch goes on; the tick's line is still handled below.
    if (result.failedReads > 0 && sampler.lastFailure())
      std::cerr << "veltrane-cli: tick " << tick << ": " << result.failedReads
                << " reads failed: " << sampler.lastFailure()->Describe() << "\n";
    writer.Line(seconds, a.changesOnly);
    session.PassUnrequested();
    // Advances from the planned time, not from now, so small delays do not add up. With an
    // interval of 100 ms and a first tick that takes 250 ms, the following ticks start at once
    // until the schedule is caught up.
    next += std::chrono::milliseconds(a.intervalMs);
  }
}

}  // namespace

void AddWatchCommands(CLI::App& app, CommandLine& line) {
  auto a = Arguments<WatchArguments>();
  auto* c = app.add_subcommand(
      "watch",
      "Sample typed values while the target runs, as the watch list does: one CSV line per tick (seconds "
      "since the first sample, then each entry's value, empty when not read), or with --json one object per "
      "line (null when not read). Ends after --count ticks, or with Ctrl+C (exit status 130).");
  c->add_option(
       "ENTRY", a->entries,
       "[NN/]SEL:OFF:TYPE[=NAME]: hex selector and offset, on core NN (default: --core); TYPE one of " +
           WatchTypeNames())
      ->required();
  c->add_option("--interval", a->intervalMs, "milliseconds between ticks, 100 to 10000")
      ->check(CLI::Range(kMinWatchPeriodMs, kMaxWatchPeriodMs))
      ->type_name("MS")
      ->capture_default_str();
  c->add_option("--count", a->count, "ticks to sample; 0 samples until Ctrl+C")
      ->check(CLI::NonNegativeNumber)
      ->type_name("N")
      ->capture_default_str();
  // The global options may follow the entries, as in "watch 17:0:u32 --json".
  c->fallthrough();
  c->add_flag("--changes-only", a->changesOnly,
              "write a line only when a value differs from the last line's");
  // The parse result is dropped here; only the UsageError it may throw matters.
  c->callback([&line, a] {
    // The syntax is checked before the device opens; the core and the
    // objects' lengths once the target answers.
    ParseEntries(a->entries, "");
    line.action = [a](CliSession& s) { Watch(s, *a); };
  });
}

}  // namespace veltrane::cli
