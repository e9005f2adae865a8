#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/Channel.h"
#include "link/Settings.h"

namespace veltrane {

inline constexpr int kHistorySamples = 256;
// The control word holds the accumulation time in its bits 0-16.
inline constexpr uint32_t kMaxAccumulation = 0x1FFFF;
// Where the monitoring unit's parameters start in the system register block:
// code selector, process selector, then PMControlWord.
inline constexpr uint32_t kPmParametersOffset = 0x70;
// The system register block the parameters are written to: always selector
// 3, whatever the settings name as "System registers", so that a mistyped
// selector there cannot make every write land in an unrelated object.
inline constexpr uint32_t kPmRegistersSelector = 3;
inline constexpr int kRateChoices = 10;
inline constexpr int kDefaultRate = 1;
inline constexpr int kStateChoices = 6;

extern const char* const kRateTexts[kRateChoices];
extern const char* const kStateTexts[kStateChoices];

// The sampling period of rate index r: (r + 1) x 200 ms.
int SamplingPeriodMs(int rate);
// The period as row 1 shows it after a resize: "0.4s", "1s", "2s".
std::string RefreshIntervalText(int rate);

// The PMControlWord the settings give: time, state shifted to bit 28, switching
// time flag in bit 31.
uint32_t ControlWordOf(const PMCoreSettings& core);
// The 12 bytes written at kPmParametersOffset, little-endian.
std::array<uint8_t, 12> ParameterBytes(const PMCoreSettings& core);

// A count per measure interval as a performance (instructions per 10 ns),
// general format with 5 significant digits; "0" when the accumulation time
// is 0, which gives no rate.
std::string PerformanceText(uint32_t count, uint32_t accumulation);
// The accumulation time in microseconds, general format with 4 digits.
std::string AccumulationText(uint32_t accumulation);

// The graph of one core: a picture of 1280 x 420 with the band lines at
// performance 0 to 4.
inline constexpr int kGraphWidth = 1280;
inline constexpr int kGraphHeight = 420;
inline constexpr int kSampleSpacing = 5;
inline constexpr int kZeroLineY = 410;
inline constexpr int kBandHeight = 100;
// Row of a count on the graph; none when the accumulation time is 0.
std::optional<int> GraphY(uint32_t count, uint32_t accumulation);
inline constexpr int SampleX(int sample) { return kSampleSpacing * sample; }

struct Rgb {
  uint8_t r, g, b;
  bool operator==(const Rgb&) const = default;
};
inline constexpr Rgb kGraphBackground{96, 96, 96};
inline constexpr Rgb kGraphFrame{255, 255, 255};
inline constexpr Rgb kGraphBandLine{128, 128, 128};
// The pens XOR-ed into the picture for maximum, average and minimum.
inline constexpr Rgb kTracePens[3] = {{191, 127, 95}, {127, 191, 95}, {64, 63, 191}};
inline constexpr int kTraceWidth = 2;
// Two-pixel white lines centred on y = 1 and y = 418: rows 0-1 and 417-418.
inline constexpr int kFrameRows[2] = {0, 417};
inline constexpr int kBandLineRows[5] = {10, 110, 210, 310, 410};

struct PerformanceValues {
  uint32_t maximum = 0;
  uint32_t average = 0;
  uint32_t minimum = 0;
};

// One core's samples, oldest first, and the last values received.
struct PMHistory {
  enum Trace { kMaximum, kAverage, kMinimum };
  int count = 0;
  std::array<std::array<uint32_t, kHistorySamples>, 3> samples{};
  // When each sample came, in ms since the monitor opened.
  std::array<int64_t, kHistorySamples> timeMs{};
  PerformanceValues last;

  uint32_t Sample(Trace trace, int i) const { return samples[trace][static_cast<size_t>(i)]; }
};


// What a typed value cell gives.
struct CellEdit {
  enum Kind { kIgnored, kAccepted, kRefused };
  Kind kind = kIgnored;
  uint32_t value = 0;
  std::string message;  // why it was refused
};
// Microseconds in decimal; the time becomes round(value / 0.01). The point
// is always the decimal separator (the cell shows it); a comma is one only
// when the user's locale writes decimals with it (`decimalSeparator`).
// An empty text or a time that rounds to 0 is ignored; a time the control
// word cannot hold is refused as an invalid number is, except a value the
// cell would show as the largest time, which is taken as that time.
CellEdit ParseAccumulationEdit(std::string_view text, char decimalSeparator = '.');
// A selector in hexadecimal (1 to 8 digits); an empty text is ignored.
CellEdit ParseSelectorEdit(std::string_view text);

// The grid: rows 0 and 1 for the window, then a block of 9 rows per core.
enum class PMonRow {
  kStayOnTop,
  kRefresh,
  kCore,
  kAccumulation,
  kSwitchTime,
  kState,
  kProcessSelector,
  kCodeSelector,
  kMaximum,
  kAverage,
  kMinimum,
};
inline constexpr int kRowsPerCore = 9;
struct GridPlace {
  PMonRow row = PMonRow::kStayOnTop;
  int core = -1;  // index in the core list's cores for a core's rows
};
GridPlace PlaceOfRow(int row);
int RowOf(PMonRow row, int core);
int GridRowCount(size_t cores);
const char* RowLabel(PMonRow row);

struct GraphPoint {
  int x = 0;
  int y = 0;
  bool operator==(const GraphPoint&) const = default;
};

// The graphs as the monitor draws into them. Drawing a trace segment twice
// removes it, so a sink must XOR the same pixels each time.
class GraphSink {
 public:
  virtual ~GraphSink() = default;
  // Background and lines, no samples.
  virtual void Clear(size_t core) = 0;
  // The segments between consecutive points of one trace, each drawn on its
  // own (as when it was added), so that drawing a run again removes it.
  virtual void XorSegments(size_t core, PMHistory::Trace trace, const std::vector<GraphPoint>& points) = 0;
};

// The sampler and the parameters of every core in the core list: history per
// core, parameters written to the target, GP samples on each tick. Drawing
// goes to a GraphSink; the window shows the rest from here.
class PerformanceMonitor {
 public:
  // clockMs: a steady clock in milliseconds.
  PerformanceMonitor(Channel& channel, std::function<int64_t()> clockMs);

  // Settings as the file holds them; values the window cannot use (a rate
  // outside 0..9, a time of 0 or one the control word cannot hold, an
  // unknown state) take their defaults.
  void Load(const PMonSettings& settings);
  PMonSettings Settings() const;
  // What opening writes to the target.
  enum class OpenWrites { kParameters, kNothing };
  // Shown: takes the cores of the core list, clears every history, marks
  // every core changed and writes the parameters. With kNothing the cores
  // are sampled as the target's own parameters stand, and nothing is written
  // until a parameter changes.
  void Open(const std::vector<std::string>& coreList, GraphSink& graphs,
            OpenWrites writes = OpenWrites::kParameters);

  size_t CoreCount() const { return cores_.size(); }
  const std::string& CoreId(size_t core) const { return cores_[core].id; }
  int CoreNumber(size_t core) const { return cores_[core].number; }
  const PMCoreSettings& CoreSettings(size_t core) const;
  const PMHistory& History(size_t core) const { return cores_[core].history; }

  bool stayOnTop() const { return stayOnTop_; }
  void SetStayOnTop(bool on) { stayOnTop_ = on; }
  int rate() const { return rate_; }
  void SetRate(int rate);

  // Parameter changes mark their core; UpdateParams writes them.
  void SetAccumulation(size_t core, uint32_t accumulation);
  void ToggleSwitchTime(size_t core);
  void SetStateMask(size_t core, int state);
  void SetProcessSelector(size_t core, uint32_t selector);
  void SetCodeSelector(size_t core, uint32_t selector);
  void MarkChanged(size_t core) { cores_[core].changed = true; }

  // Writes the changed cores' parameters; when any was written every graph
  // and history starts afresh. True when any was written.
  bool UpdateParams(GraphSink& graphs);
  // One GP per core; nothing while the link is busy elsewhere. False when
  // it did not sample.
  bool Tick(GraphSink& graphs);
  // How the core's GP of the last tick went: a failed one added no sample.
  const LinkStatus& LastSample(size_t core) const { return cores_[core].lastSample; }

 private:
  struct Core {
    std::string id;
    int number = 0;
    PMHistory history;
    bool changed = false;
    LinkStatus lastSample = LinkError::Cancelled();  // no tick yet
  };
  PMCoreSettings& Settings(size_t core);
  Route RouteOf(size_t core) const;
  void Sample(size_t core, const PerformanceValues& values, GraphSink& graphs);
  // The traces of samples first..last.
  void XorTraces(size_t core, int first, int last, GraphSink& graphs) const;

  Channel& channel_;
  std::function<int64_t()> clockMs_;
  bool stayOnTop_ = false;
  int rate_ = kDefaultRate;
  // By core number; 0 has no keys in the file and keeps the defaults, so
  // that its control word never stops the counters.
  std::array<PMCoreSettings, kPMonEntries + 1> settings_{};
  std::vector<Core> cores_;
  int64_t openedMs_ = 0;
};

// The value column of a grid row as the window shows it (row 1: the
// sampling period of the current rate).
std::string ValueText(const PerformanceMonitor& monitor, int row);

// Every core's history as one CSV text, by sample and then core: the core's
// id, the sample's index, its time in seconds since the monitor opened and
// its three performances as the grid shows them. The decimal separator is
// always a point, as the comma separates the fields.
std::string MonitorCsv(const PerformanceMonitor& monitor);

}  // namespace veltrane
