/*
 * Samples the performance counters of a list of cores, keeps a bounded history for them and draws
 * it as XOR line traces; it also converts settings to and from control words, grid rows and cell
 * texts. Load fills the settings and Open builds the core list. The setters only alter settings
 * and mark the core changed; UpdateParams sends the marked ones and restarts all graphs. Tick then
 * reads the counters and hands them to Sample, which stores and draws them. Methods take a core's
 * position in the list, while the settings are stored by core number.
 */
#include "pmon/PerformanceMonitor.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include "common/NumberText.h"
#include "link/HexText.h"

namespace veltrane {

const char* const kRateTexts[kRateChoices] = {"0.2s", "0.4s", "0.6s", "0.8s", "1.0s",
                                              "1.2s", "1.4s", "1.6s", "1.8s", "2.0s"};
const char* const kStateTexts[kStateChoices] = {"Ever",      "Sleep state",     "Exception",
                                                "Interrupt", "System messages", "Regular messages"};

namespace {

constexpr int kBasePeriodMs = 200;
// The state number starts at bit 28, so the values 0 to 5 stay clear of the switching time flag in
// bit 31.
constexpr int kStateShift = 28;
constexpr uint32_t kSwitchTimeBit = 0x80000000;
constexpr int kPerformanceDigits = 5;
constexpr int kAccumulationDigits = 4;
constexpr int kRateDigits = 3;

// Shifting fixes the byte order whatever the host's is: 0x12345678 is stored as 78 56 34 12.
void PutLe32(uint8_t* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

CellEdit Refused(std::string_view text, const std::string& why) {
  return {CellEdit::kRefused, 0, "\"" + std::string(text) + "\" " + why};
}

bool ValidRate(int64_t rate) { return rate >= 0 && rate < kRateChoices; }

// The cell shows the largest time rounded to 4 digits ("1311"), a little
// more than the control word holds: typing back what the cell shows must
// not be refused.
bool ShownAsLargestTime(double microseconds) {
  // Reading the displayed text back with from_chars, as the edit itself is read, yields the
  // identical double, so the exact comparison below works and lets just this one value through.
  const std::string shown = GeneralFormat(kMaxAccumulation / 100.0, kAccumulationDigits);
  double value = 0;
  std::from_chars(shown.data(), shown.data() + shown.size(), value);
  return microseconds == value;
}

}  // namespace

int SamplingPeriodMs(int rate) { return (rate + 1) * kBasePeriodMs; }

// Three digits hide the binary error of the product: for rate 2 it comes out slightly above 0.6.
std::string RefreshIntervalText(int rate) { return GeneralFormat((rate + 1) * 0.2, kRateDigits) + "s"; }

// Accumulation 100, state 2 and switching time on give 0xA0000064. The accumulation is not masked
// here, so it must already be within kMaxAccumulation or it could spill into the state bits; Load
// and SetAccumulation enforce that limit.
uint32_t ControlWordOf(const PMCoreSettings& core) {
  return static_cast<uint32_t>(core.accumulation) | core.stateMask << kStateShift |
         (core.processSwitchTime ? kSwitchTimeBit : 0);
}

// The layout is fixed: code selector at byte 0, process selector at 4, control word at 8.
// UpdateParams writes the block as a whole.
std::array<uint8_t, 12> ParameterBytes(const PMCoreSettings& core) {
  std::array<uint8_t, 12> bytes{};
  PutLe32(&bytes[0], core.codeSelector);
  PutLe32(&bytes[4], core.processSelector);
  PutLe32(&bytes[8], ControlWordOf(core));
  return bytes;
}

// A zero accumulation would divide by zero, so it reads as "0". Otherwise 250 counts over 100
// units give 2.5.
std::string PerformanceText(uint32_t count, uint32_t accumulation) {
  if (accumulation == 0) return "0";
  return GeneralFormat(static_cast<double>(count) / accumulation, kPerformanceDigits);
}

// The unit is a hundredth of a microsecond: 150 is shown as 1.5.
std::string AccumulationText(uint32_t accumulation) {
  return GeneralFormat(accumulation / 100.0, kAccumulationDigits);
}

// Y grows downwards, so a higher rate gives a smaller result: count 0 lies on kZeroLineY, and a
// count equal to the accumulation lies kBandHeight above it. The offset is limited while still a
// double, because a huge count over a small accumulation might not fit an int.
std::optional<int> GraphY(uint32_t count, uint32_t accumulation) {
  if (accumulation == 0) return std::nullopt;
  // Halves go to the even neighbour under the default rounding mode.
  const double offset = std::nearbyint(static_cast<double>(kBandHeight) * count / accumulation);
  // Far off-scale values are held just outside the picture.
  return kZeroLineY - static_cast<int>(std::min(offset, double{kGraphHeight * 4}));
}

// Blank text, and a number that rounds to zero units, return a default CellEdit instead of a
// refusal with a message. "1.5" is accepted as 150 units; "0.004" rounds to 0 and counts as no
// entry.
CellEdit ParseAccumulationEdit(std::string_view raw, char decimalSeparator) {
  const std::string_view text = Trimmed(raw);
  if (text.empty()) return {};
  std::string number(text);
  // A comma is a decimal separator only where the locale says so: elsewhere
  // "1,000" means a thousand, which a reading as 1.000 would quietly shrink.
  if (decimalSeparator == ',') std::replace(number.begin(), number.end(), ',', '.');
  double microseconds = 0;
  const char* end = number.data() + number.size();
  const auto [stop, error] = std::from_chars(number.data(), end, microseconds);
  // The whole text has to be consumed, so "5 us" is refused. The finite test is needed because
  // from_chars also accepts "inf" and "nan".
  if (error != std::errc() || stop != end || !std::isfinite(microseconds)) {
    return Refused(raw, "is not a valid number.");
  }
  // Dividing by 0.01 is inexact in binary, so the quotient is rounded to a whole unit: 1.234
  // becomes 123.
  const double units = std::nearbyint(microseconds / 0.01);
  if (units == 0) return {};
  if (units < 0 || (units > kMaxAccumulation && !ShownAsLargestTime(microseconds))) {
    return Refused(raw, "is not a valid accumulation time: 0.01 to " +
                            FixedFormat(kMaxAccumulation / 100.0, 2) + " " + kMicrosecondSuffix + ".");
  }
  // Only the displayed largest time can still exceed the limit here; it is brought back to
  // kMaxAccumulation.
  return {CellEdit::kAccepted, static_cast<uint32_t>(std::min<double>(units, kMaxAccumulation)), {}};
}

CellEdit ParseSelectorEdit(std::string_view raw) {
  std::string_view text = Trimmed(raw);
  if (text.empty()) return {};
  // The command line's 0x may come first.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
  // The text cannot be empty at this point: a bare "0x" keeps its prefix above and fails on the x.
  // Eight digits are the most that fit the 32-bit selector.
  const bool hex = text.size() <= 8 && std::all_of(text.begin(), text.end(), [](char c) {
                     return std::isxdigit(static_cast<unsigned char>(c)) != 0;
                   });
  if (!hex) return Refused(raw, "is not a hexadecimal number of 1 to 8 digits.");
  return {CellEdit::kAccepted, static_cast<uint32_t>(ParseHex(text)), {}};
}

// Rows 0 and 1 belong to the whole monitor and get core -1; after them come blocks of kRowsPerCore
// rows. Row 2 is the first core's kCore row, and row 2 + kRowsPerCore the second's.
GridPlace PlaceOfRow(int row) {
  if (row <= 1) return {row == 0 ? PMonRow::kStayOnTop : PMonRow::kRefresh, -1};
  return {static_cast<PMonRow>(static_cast<int>(PMonRow::kCore) + (row - 2) % kRowsPerCore),
          (row - 2) / kRowsPerCore};
}

// Inverse of PlaceOfRow; the core is ignored for the two rows above the blocks. Both rely on the
// per-core values of PMonRow being consecutive from kCore on.
int RowOf(PMonRow row, int core) {
  const int kind = static_cast<int>(row);
  if (kind < static_cast<int>(PMonRow::kCore)) return kind;
  return 2 + kRowsPerCore * core + (kind - static_cast<int>(PMonRow::kCore));
}

int GridRowCount(size_t cores) { return 2 + kRowsPerCore * static_cast<int>(cores); }

const char* RowLabel(PMonRow row) {
  // Indexed by the value of PMonRow, so the order here must follow the enum.
  static const char* const kLabels[] = {"Stay on top",
                                        "Refresh interval",
                                        "Core",
                                        "Accumulation time, \xC2\xB5s",
                                        "Including proc. switching time",
                                        "Performance only for state",
                                        "Process selector",
                                        "Code selector",
                                        "Max. performance",
                                        "Average performance",
                                        "Min. performance"};
  return kLabels[static_cast<int>(row)];
}

// --- The sampler ---

PerformanceMonitor::PerformanceMonitor(Channel& channel, std::function<int64_t()> clockMs)
    : channel_(channel), clockMs_(std::move(clockMs)) {}

// Values out of range are replaced, not refused, since they later serve as table indexes, bit
// fields and divisors. Entry n - 1 goes to slot n, because settings_ is indexed by core number;
// slot 0 is left alone.
void PerformanceMonitor::Load(const PMonSettings& s) {
  stayOnTop_ = s.stayOnTop;
  rate_ = ValidRate(s.refresh) ? s.refresh : kDefaultRate;
  for (int n = 1; n <= kPMonEntries; ++n) {
    PMCoreSettings core = s.entries[static_cast<size_t>(n - 1)];
    if (core.accumulation <= 0 || static_cast<uint32_t>(core.accumulation) > kMaxAccumulation) {
      core.accumulation = PMCoreSettings{}.accumulation;
    }
    if (core.stateMask >= kStateChoices) core.stateMask = 0;
    settings_[static_cast<size_t>(n)] = core;
  }
}

PMonSettings PerformanceMonitor::Settings() const {
  PMonSettings s;
  s.stayOnTop = stayOnTop_;
  s.refresh = rate_;
  // Skips slot 0, mirroring the shift in Load.
  std::copy(settings_.begin() + 1, settings_.end(), s.entries.begin());
  return s;
}

void PerformanceMonitor::SetRate(int rate) {
  if (ValidRate(rate)) rate_ = rate;
}

const PMCoreSettings& PerformanceMonitor::CoreSettings(size_t core) const {
  return settings_[static_cast<size_t>(cores_[core].number)];
}

// Going through the core's number lets it keep its settings when a later Open lists it at another
// position.
PMCoreSettings& PerformanceMonitor::Settings(size_t core) {
  return settings_[static_cast<size_t>(cores_[core].number)];
}

// The first core in the list is reached as the attached one whatever its number; the others are
// addressed by their number as two hex digits.
Route PerformanceMonitor::RouteOf(size_t core) const {
  return core == 0 ? Route::Attached() : Route::ToCore(Hex(static_cast<uint64_t>(cores_[core].number), 2));
}

// Starts over with empty histories. Without kParameters no core is marked, so nothing is sent
// until a setter marks one and UpdateParams runs.
void PerformanceMonitor::Open(const std::vector<std::string>& coreList, GraphSink& graphs,
                              OpenWrites writes) {
  const bool write = writes == OpenWrites::kParameters;
  cores_.clear();
  for (const std::string& id : CoreIdsOf(coreList)) {
    cores_.push_back({id, static_cast<int>(ParseHex(id) & 0xFF), {}, write});
  }
  // Zero point of the sample times; UpdateParams does not move it when it empties the histories.
  openedMs_ = clockMs_();
  // Every core is marked changed, so the write draws every graph fresh.
  if (write) {
    UpdateParams(graphs);
    return;
  }
  for (size_t k = 0; k < cores_.size(); ++k) graphs.Clear(k);
}

// Zero is let through: the rates then read "0" and no traces are drawn. As XorTraces scales by the
// current setting, UpdateParams has to clear the graphs before the next Tick, or erasing would
// miss the lines on screen.
void PerformanceMonitor::SetAccumulation(size_t core, uint32_t accumulation) {
  Settings(core).accumulation = static_cast<int>(std::min(accumulation, kMaxAccumulation));
  MarkChanged(core);
}

void PerformanceMonitor::ToggleSwitchTime(size_t core) {
  Settings(core).processSwitchTime = !Settings(core).processSwitchTime;
  MarkChanged(core);
}

void PerformanceMonitor::SetStateMask(size_t core, int state) {
  if (state < 0 || state >= kStateChoices) return;
  Settings(core).stateMask = static_cast<uint32_t>(state);
  MarkChanged(core);
}

void PerformanceMonitor::SetProcessSelector(size_t core, uint32_t selector) {
  Settings(core).processSelector = selector;
  MarkChanged(core);
}

void PerformanceMonitor::SetCodeSelector(size_t core, uint32_t selector) {
  Settings(core).codeSelector = selector;
  MarkChanged(core);
}

bool PerformanceMonitor::UpdateParams(GraphSink& graphs) {
  bool written = false;
  for (size_t k = 0; k < cores_.size(); ++k) {
    if (!cores_[k].changed) continue;
    const auto bytes = ParameterBytes(Settings(k));
    // A failed write shows in the samples that follow; nothing else to do.
    (void)channel_.WriteObject(RouteOf(k), kPmRegistersSelector, kPmParametersOffset,
                               static_cast<uint16_t>(bytes.size()), bytes.data());
    // The mark goes even if the write failed, so it is not repeated until a setter or Open marks
    // the core again.
    cores_[k].changed = false;
    written = true;
  }
  if (!written) return false;
  // One changed core restarts them all, which keeps the graphs starting together. Only the count
  // is reset: the last values stay in the grid until the next sample.
  for (size_t k = 0; k < cores_.size(); ++k) {
    cores_[k].history.count = 0;
    graphs.Clear(k);
  }
  return true;
}

// Returns false without sampling while the link is busy. A core whose read fails keeps its error
// in lastSample and gains no sample, so histories can differ in length.
bool PerformanceMonitor::Tick(GraphSink& graphs) {
  if (!channel_.link().linkIdle()) return false;
  for (size_t k = 0; k < cores_.size(); ++k) {
    const auto counters = channel_.GetPerformance(RouteOf(k));
    if (!counters) {
      cores_[k].lastSample = counters.error();
      continue;
    }
    cores_[k].lastSample = {};
    // The second counter packs two values, maximum in the upper half and minimum in the lower; the
    // average comes from the first.
    Sample(k,
           {static_cast<uint32_t>(counters->second >> 32), static_cast<uint32_t>(counters->first),
            static_cast<uint32_t>(counters->second)},
           graphs);
  }
  return true;
}

void PerformanceMonitor::Sample(size_t core, const PerformanceValues& values, GraphSink& graphs) {
  PMHistory& h = cores_[core].history;
  // With the history full, drawing the same lines again by XOR erases them. This has to happen
  // before the shift, as XorTraces reads the stored samples. The oldest is then dropped, the rest
  // is redrawn one place to the left, and the last place is free for the new sample.
  if (h.count == kHistorySamples) {
    XorTraces(core, 0, kHistorySamples - 1, graphs);
    for (auto& trace : h.samples) std::move(trace.begin() + 1, trace.end(), trace.begin());
    std::move(h.timeMs.begin() + 1, h.timeMs.end(), h.timeMs.begin());
    h.count = kHistorySamples - 1;
    XorTraces(core, 0, h.count - 1, graphs);
  }
  h.last = values;
  const auto at = static_cast<size_t>(h.count);
  h.samples[PMHistory::kMaximum][at] = values.maximum;
  h.samples[PMHistory::kAverage][at] = values.average;
  h.samples[PMHistory::kMinimum][at] = values.minimum;
  h.timeMs[at] = clockMs_() - openedMs_;
  // Only the segment from the previous sample to the new one is added; a first sample has nothing
  // to join to.
  if (h.count > 0) XorTraces(core, h.count - 1, h.count, graphs);
  ++h.count;
}

// Both ends are included: first 3 and last 5 give three points. The zero check also guarantees
// that GraphY returns a value to dereference below.
void PerformanceMonitor::XorTraces(size_t core, int first, int last, GraphSink& graphs) const {
  const auto accumulation = static_cast<uint32_t>(CoreSettings(core).accumulation);
  // Without an accumulation time a core has no rate to draw.
  if (accumulation == 0 || last <= first) return;
  const PMHistory& h = cores_[core].history;
  std::vector<GraphPoint> points(static_cast<size_t>(last - first + 1));
  for (const auto trace : {PMHistory::kMaximum, PMHistory::kAverage, PMHistory::kMinimum}) {
    for (int i = first; i <= last; ++i) {
      points[static_cast<size_t>(i - first)] = {SampleX(i), *GraphY(h.Sample(trace, i), accumulation)};
    }
    graphs.XorSegments(core, trace, points);
  }
}

std::string ValueText(const PerformanceMonitor& monitor, int row) {
  const GridPlace place = PlaceOfRow(row);
  auto yesNo = [](bool on) { return std::string(on ? "Yes" : "No"); };
  if (place.row == PMonRow::kStayOnTop) return yesNo(monitor.stayOnTop());
  if (place.row == PMonRow::kRefresh) return RefreshIntervalText(monitor.rate());
  // A row beyond the listed cores gets an empty text, before any per-core lookup.
  if (place.core < 0 || static_cast<size_t>(place.core) >= monitor.CoreCount()) return {};
  const auto k = static_cast<size_t>(place.core);
  const PMCoreSettings& core = monitor.CoreSettings(k);
  const auto accumulation = static_cast<uint32_t>(core.accumulation);
  const PerformanceValues& last = monitor.History(k).last;
  switch (place.row) {
    case PMonRow::kCore:
      return monitor.CoreId(k);
    case PMonRow::kAccumulation:
      return AccumulationText(accumulation);
    case PMonRow::kSwitchTime:
      return yesNo(core.processSwitchTime);
    case PMonRow::kState:
      return core.stateMask < kStateChoices ? kStateTexts[core.stateMask] : "";
    case PMonRow::kProcessSelector:
      return Hex(core.processSelector, 6);
    case PMonRow::kCodeSelector:
      return Hex(core.codeSelector, 6);
    case PMonRow::kMaximum:
      return PerformanceText(last.maximum, accumulation);
    case PMonRow::kAverage:
      return PerformanceText(last.average, accumulation);
    case PMonRow::kMinimum:
      return PerformanceText(last.minimum, accumulation);
    default:
      return {};
  }
}

// Rows run by sample, then by core. The sample number is the place in the kept history, so it
// restarts at 0 once old samples are dropped, while the seconds go on counting from Open. Rates
// use the present accumulation setting.
std::string MonitorCsv(const PerformanceMonitor& monitor) {
  std::string csv = "Core,Sample,Seconds,Max. performance,Average performance,Min. performance\r\n";
  int samples = 0;
  for (size_t k = 0; k < monitor.CoreCount(); ++k) samples = std::max(samples, monitor.History(k).count);
  for (int i = 0; i < samples; ++i) {
    for (size_t k = 0; k < monitor.CoreCount(); ++k) {
      const PMHistory& h = monitor.History(k);
      // A core with a shorter history simply has no row for this sample.
      if (i >= h.count) continue;
      const uint32_t accumulation = static_cast<uint32_t>(monitor.CoreSettings(k).accumulation);
      csv += monitor.CoreId(k) + "," + std::to_string(i) + "," +
             FixedFormat(static_cast<double>(h.timeMs[static_cast<size_t>(i)]) / 1000.0, 3);
      for (const auto trace : {PMHistory::kMaximum, PMHistory::kAverage, PMHistory::kMinimum}) {
        csv += "," + PerformanceText(h.Sample(trace, i), accumulation);
      }
      csv += "\r\n";
    }
  }
  return csv;
}

}  // namespace veltrane
