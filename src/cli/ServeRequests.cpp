// A serve session's own requests: debug sessions and watches that live from
// request to request, with their stops, log lines and samples as events.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <set>

#include "cli/DebugLink.h"
#include "cli/ServeProtocol.h"
#include "cli/WatchCommands.h"
#include "link/HexText.h"
#include "watch/WatchSampler.h"

namespace veltrane::cli {

namespace {

// How long a motion waits for its stop when the request gives no "timeout".
constexpr double kDefaultStopSeconds = 30;

std::string Seconds(double seconds) {
  // %g writes 30 as "30" and 0.5 as "0.5", without trailing zeros.
  char text[32];
  std::snprintf(text, sizeof text, "%g", seconds);
  return text;
}

}  // namespace

// A request's arguments, each taken once; a key left over is refused.
class SessionRequests::Args {
 public:
  Args(std::string cmd, Json args) : cmd_(std::move(cmd)), args_(std::move(args)) {}

  // The contains test must come first: operator[] on a const Json is undefined for a missing key.
  // A null value counts as not given.
  bool Has(const std::string& key) const { return args_.contains(key) && !args_[key].is_null(); }
  // A hex value: a number as it is, text as the command line writes it.
  uint32_t Hex32(const std::string& key) {
    // A number is taken by value and text is read as hex: 16 is 0x10, but "16" is 0x16, which is
    // 22.
    const Json value = Take(key);
    if (value.is_number_unsigned() || (value.is_number_integer() && value.get<int64_t>() >= 0)) {
      if (value.get<uint64_t>() > 0xFFFFFFFF) throw UsageError(key + " must be at most FFFFFFFF");
      return static_cast<uint32_t>(value.get<uint64_t>());
    }
    if (!value.is_string()) throw UsageError(cmd_ + " takes \"" + key + "\", a number or hex text");
    return static_cast<uint32_t>(HexArgument(value.get<std::string>(), key, 0xFFFFFFFF));
  }
  std::string Text(const std::string& key) {
    const Json value = Take(key);
    if (!value.is_string()) throw UsageError(cmd_ + " takes \"" + key + "\", a string");
    return value.get<std::string>();
  }
  uint32_t Count(const std::string& key, uint32_t min, uint32_t max) {
    const Json value = Take(key);
    // An unsigned value too large for int64_t turns negative in the conversion and so fails the
    // lower bound.
    if (!value.is_number_integer() || value.get<int64_t>() < min || value.get<int64_t>() > max)
      throw UsageError(key + " must be a whole number from " + std::to_string(min) + " to " +
                       std::to_string(max));
    return static_cast<uint32_t>(value.get<int64_t>());
  }
  double PositiveSeconds(const std::string& key, double fallback) {
    if (!Has(key)) return fallback;
    const Json value = Take(key);
    if (!value.is_number() || value.get<double>() <= 0) throw UsageError(key + " must be seconds above 0");
    return value.get<double>();
  }
  std::vector<std::string> Texts(const std::string& key) {
    const Json value = Take(key);
    // An empty list is refused like a missing one.
    if (!value.is_array() || value.empty())
      throw UsageError(cmd_ + " takes \"" + key + "\", a list of texts");
    std::vector<std::string> texts;
    for (const Json& item : value) {
      if (!item.is_string()) throw UsageError(cmd_ + " takes \"" + key + "\", a list of texts");
      texts.push_back(item.get<std::string>());
    }
    return texts;
  }
  // Nothing asked for that the request does not take.
  void Done() const {
    // To be called after the last getter and before the request acts, so that a misspelled key is
    // refused with nothing yet changed. A getter skipped on some path leaves its key untaken, and
    // the key is refused here.
    for (const auto& [key, value] : args_.items()) {
      if (!taken_.contains(key)) throw UsageError("unknown argument for " + cmd_ + ": " + key);
    }
  }

 private:
  // The key stays in args_ and is only noted in taken_, which Done compares against.
  Json Take(const std::string& key) {
    if (!Has(key)) throw UsageError(cmd_ + " takes \"" + key + "\"");
    taken_.insert(key);
    return args_[key];
  }
  std::string cmd_;
  Json args_;
  std::set<std::string> taken_;
};

// One running watch: its sampler and its schedule, in milliseconds of the SteadyMs clock. Idle
// advances nextMs and left.
struct SessionRequests::Watch {
  Watch(Channel& channel, std::vector<WatchEntry> entries, int period, uint32_t count)
      : sampler(channel, SteadyMs), periodMs(period), left(count) {
    sampler.SetEntries(std::move(entries));
  }
  WatchSampler sampler;
  int periodMs;
  uint32_t left;  // ticks still to sample; 0: until watch.stop
  int64_t startMs = SteadyMs();
  // Initialized from startMs, so it must stay declared after it. The first sample is due at once,
  // at the next Idle.
  int64_t nextMs = startMs;
};

SessionRequests::SessionRequests(CliSession& session, std::function<void(const Json&)> emit)
    : session_(session), emit_(std::move(emit)), debug_(std::make_unique<DebugLink>(session)) {
  // The sinks hold `this` and use emit_. That works because the object can be neither copied nor
  // moved, and because debug_ is declared after emit_ and so is destroyed before it.
  debug_->SetStopSink([this](int id, const Json& stop) {
    Json event = {{"event", "stop"}, {"session", id}};
    // The stop's fields are merged in beside "event" and "session"; a field with either name would
    // replace it.
    event.update(stop);
    emit_(event);
  });
  debug_->SetLogSink([this](int id, const Debugger::LogLine& line) {
    emit_({{"event", "log"}, {"session", id}, {"text", line.text}, {"offset", Hex(line.offset, 8)}});
  });
}

// Defined here, where DebugLink and Watch are complete types, as their unique_ptrs need for
// deletion.
SessionRequests::~SessionRequests() = default;

bool SessionRequests::Handles(const std::string& cmd, const Json& args) {
  // "registers" is also the page of the core's system registers: the
  // session's registers are the ones of a debugged process.
  if (cmd == "registers") return args.contains("session");
  // Names match exactly as spelled; anything else goes to RunCommand. A name added here needs its
  // own branch in Run, where one that no test matches ends up as run_to.
  static const std::set<std::string> kOwn = {"debug.open",  "break.set", "break.clear", "continue",
                                             "step",        "step_over", "run_to",      "debug.close",
                                             "watch.start", "watch.stop"};
  return kOwn.contains(cmd);
}

// Each branch takes its arguments, calls Done and only then acts, so a request with bad arguments
// leaves the sessions and watches as they were.
Json SessionRequests::Run(const std::string& cmd, const Json& args) {
  Args a(cmd, args);
  if (cmd == "watch.start") return StartWatch(a);
  if (cmd == "watch.stop") {
    const uint32_t id = a.Count("watch", 1, 0x7FFFFFFF);
    a.Done();
    // A watch that used up its count has already left the map, so stopping it is refused as well.
    if (watches_.erase(static_cast<int>(id)) == 0) throw UsageError("no watch " + std::to_string(id));
    return nullptr;
  }
  // The number 4096 becomes the text "001000", six hex digits, and is then opened like any other
  // text.
  if (cmd == "debug.open") {
    // A number names the image by its selector, as hex text does.
    std::string process = args.contains("process") && args["process"].is_number()
                              ? veltrane::Hex(a.Hex32("process"), 6)
                              : a.Text("process");
    std::optional<uint32_t> param;
    if (a.Has("param")) param = a.Hex32("param");
    a.Done();
    return {{"session", debug_->Open(process, param)}};
  }
  // Every request from here on works on a debug session and must name it.
  const int id = static_cast<int>(a.Count("session", 1, 0x7FFFFFFF));
  if (cmd == "break.set") {
    BreakRequest b;
    b.offset = a.Hex32("offset");
    if (a.Has("condition")) b.condition = a.Text("condition");
    if (a.Has("log")) b.log = a.Text("log");
    // The rule starts as kEvery, and the first key found replaces it. With both "only" and "from"
    // given, "only" is set first and "from" then meets a rule that is no longer kEvery and is
    // refused.
    constexpr std::pair<const char*, HitRule::Kind> kRules[] = {
        {"every", HitRule::Kind::kEveryNth}, {"only", HitRule::Kind::kOnly}, {"from", HitRule::Kind::kFrom}};
    for (const auto& [key, kind] : kRules) {
      if (!a.Has(key)) continue;
      if (b.rule.kind != HitRule::Kind::kEvery)
        throw UsageError("break.set takes one of every, only and from");
      b.rule = {kind, a.Count(key, 1, 0xFFFFFFFF)};
    }
    a.Done();
    // Asked before Plant, so a refused breakpoint is a usage error and never reaches the debug
    // session.
    if (const std::string refused = BreakRefusal(b); !refused.empty()) throw UsageError(refused);
    debug_->Plant(id, b);
    return nullptr;
  }
  if (cmd == "break.clear") {
    const uint32_t offset = a.Hex32("offset");
    a.Done();
    debug_->Clear(id, offset);
    return nullptr;
  }
  if (cmd == "registers" || cmd == "debug.close") {
    a.Done();
    if (cmd == "registers") return debug_->Registers(id);
    debug_->Close(id);
    return nullptr;
  }
  // The motions: the process goes on and the answer is where it stopped.
  using Motion = DebugLink::Motion;
  const Motion motion = cmd == "continue"    ? Motion::kContinue
                        : cmd == "step"      ? Motion::kStep
                        : cmd == "step_over" ? Motion::kStepOver
                                             : Motion::kRunTo;
  // Only run_to takes "offset"; for the other motions it stays untaken and Done refuses it.
  const uint32_t target = motion == Motion::kRunTo ? a.Hex32("offset") : 0;
  const double seconds = a.PositiveSeconds("timeout", kDefaultStopSeconds);
  a.Done();
  debug_->Go(id, motion, target);
  // The stop is the request's result. When the time runs out the process is not halted; a later
  // stop is left for Idle's poll to find.
  if (auto stop = debug_->Await(id, seconds)) return *stop;
  throw Failure("no stop within " + Seconds(seconds) + " s: the process runs on");
}

Json SessionRequests::StartWatch(Args& a) {
  const std::vector<std::string> texts = a.Texts("entries");
  const uint32_t period =
      a.Has("interval") ? a.Count("interval", kMinWatchPeriodMs, kMaxWatchPeriodMs) : kDefaultWatchPeriodMs;
  // 0, given or by default, means the watch samples until watch.stop.
  const uint32_t count = a.Has("count") ? a.Count("count", 0, 0x7FFFFFFF) : 0;
  a.Done();
  std::vector<WatchEntry> entries = WatchEntries(session_, texts);
  // Taken after the entries were resolved, so a list that throws uses up no id. Ids only count up;
  // that of an ended watch is not given out again.
  const int id = nextWatch_++;
  watches_.emplace(id, std::make_unique<Watch>(session_.channel(), std::move(entries), period, count));
  return {{"watch", id}};
}

// Serve calls this on each turn of its loop while the bridge is up, so it runs between requests
// and must return soon. Each due watch samples at most once per call.
void SessionRequests::Idle() {
  debug_->Poll();
  const int64_t now = SteadyMs();
  for (auto at = watches_.begin(); at != watches_.end();) {
    Watch& w = *at->second;
    if (now < w.nextMs) {
      ++at;
      continue;
    }
    const auto result = w.sampler.Tick();
    // Failed reads are told on standard error, as standard output may carry the protocol; the
    // sample is still sent.
    if (result.failedReads > 0 && w.sampler.lastFailure())
      std::cerr << "veltrane-cli: watch " << at->first << ": " << result.failedReads
                << " reads failed: " << w.sampler.lastFailure()->Describe() << "\n";
    Json values = Json::object();
    for (size_t i = 0; i < w.sampler.entries().size(); ++i) {
      const WatchEntry& e = w.sampler.entries()[i];
      // WatchValueJson returns JSON text; parsing it puts a real value into the event instead of a
      // quoted string.
      values[e.name] = Json::parse(WatchValueJson(e.type, w.sampler.State(i).current));
    }
    // Seconds since the watch started: 2500 ms gives 2.5.
    const double t = static_cast<double>(now - w.startMs) / 1000.0;
    emit_({{"event", "sample"}, {"watch", at->first}, {"t", t}, {"values", std::move(values)}});
    // Ticks keep their rhythm; one missed while a request ran is not made up.
    w.nextMs = std::max(w.nextMs + w.periodMs, now);
    // The first test keeps an unlimited watch from counting down. The erase destroys w, so nothing
    // may use it afterwards; the returned iterator carries the loop on.
    if (w.left != 0 && --w.left == 0) {
      at = watches_.erase(at);
    } else {
      ++at;
    }
  }
}

// Closes debug sessions only. Watches stay in the map, so after a lost bridge they resume once
// Serve calls Idle again.
std::string SessionRequests::CloseAll() { return debug_->CloseAll(); }

}  // namespace veltrane::cli
