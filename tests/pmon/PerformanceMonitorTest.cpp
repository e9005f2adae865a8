/*
 * Tests the performance monitor in two layers. The functions for the control word, texts, graph
 * coordinates, cell edits and grid rows are checked with plain numbers; the monitor itself runs
 * over a simulated target. There, Open sends the parameters unless told not to, Tick samples the
 * cores and draws on a GraphSink, and changed settings reach the target through UpdateParams. Time
 * is the target's simulated clock, which the Ticks helper advances before each tick. XorCanvas
 * keeps what would be left on the screen, so drawn segments can be compared exactly.
 */
#include <gtest/gtest.h>

#include <array>
#include <set>
#include <sstream>
#include <tuple>

#include "SimBridge.h"
#include "TargetLayout.h"
#include "pmon/PerformanceMonitor.h"

namespace veltrane {
namespace {

TEST(PMControlWord, PacksTimeStateAndSwitchingFlagAndLeadsTheParameterBytes) {
  // The fields are accumulation, switching flag, state, process selector and code selector. In the
  // word the time takes bits 0 to 16, the state bits 28 to 30 and the flag bit 31: 0x2710 +
  // 0x30000000 + 0x80000000 = 0xB0002710.
  PMCoreSettings core{10000, true, 3, 0x00ABCDEF, 0x00123456};
  EXPECT_EQ(ControlWordOf(core), 0xB0002710u);
  core.processSwitchTime = false;
  core.stateMask = 5;
  core.accumulation = 0x1FFFF;
  EXPECT_EQ(ControlWordOf(core), 0x5001FFFFu);
  // Each value goes low byte first, and the code selector comes before the process selector, the
  // reverse of their order in the struct. The 12 bytes are written at 0x70, which puts the control
  // word at 0x78.
  const std::array<uint8_t, 12> expected = {0x56, 0x34, 0x12, 0x00, 0xEF, 0xCD,
                                            0xAB, 0x00, 0xFF, 0xFF, 0x01, 0x50};
  EXPECT_EQ(ParameterBytes(core), expected) << "code selector, process selector, control word";
}

TEST(PerformanceTexts, RatesPerformancesAndTimesReadAsTheGridShowsThem) {
  // The period is (rate + 1) x 200 ms, so rate 0 means 200 ms and rate 4 means 1000 ms.
  EXPECT_EQ(SamplingPeriodMs(1), 400);
  EXPECT_EQ(SamplingPeriodMs(4), 1000);
  const struct {
    int rate;
    const char* text;
  } rates[] = {{0, "0.2s"}, {1, "0.4s"}, {4, "1s"}, {5, "1.2s"}, {9, "2s"}};
  for (const auto& c : rates) EXPECT_EQ(RefreshIntervalText(c.rate), c.text) << c.rate;
  EXPECT_STREQ(kRateTexts[4], "1.0s") << "the drop-down list keeps one decimal";

  // Performances keep five significant digits and times four: 1/3 reads 0.33333, while 12345
  // hundredths of a microsecond are 123.45 and read 123.5.
  EXPECT_EQ(PerformanceText(20000, 10000), "2");
  EXPECT_EQ(PerformanceText(12345, 10000), "1.2345");
  EXPECT_EQ(PerformanceText(1, 3), "0.33333");
  EXPECT_EQ(PerformanceText(20000, 0), "0") << "no accumulation time, no rate";
  EXPECT_EQ(AccumulationText(10000), "100");
  EXPECT_EQ(AccumulationText(12345), "123.5");
  EXPECT_EQ(AccumulationText(kMaxAccumulation), "1311");
}

// The coordinate is 410 minus the rate times 100, rounded: 20000 / 10000 is 2, so 410 - 200 = 210.
// A tie goes to the even neighbour, which is why 1.5 and 2.5 both end at 408.
TEST(GraphY, BandLinesMarkWholePerformancesAndHalvesRoundToEven) {
  const struct {
    uint32_t count, accumulation;
    int y;
  } cases[] = {
      {20000, 10000, 210}, {0, 10000, 410}, {40000, 10000, 10}, {1, 200, 410},  // 0.5 rounds down to 0
      {3, 200, 408},                                                            // 1.5 rounds up to 2
      {5, 200, 408},                                                            // 2.5 rounds down to 2
  };
  for (const auto& c : cases)
    EXPECT_EQ(GraphY(c.count, c.accumulation), c.y) << c.count << "/" << c.accumulation;
  EXPECT_FALSE(GraphY(5, 0)) << "a core without accumulation time draws nothing";
  // The coordinate is limited, since 4294967295 x 100 would not fit a 32-bit int.
  EXPECT_GT(*GraphY(UINT32_MAX, 1), -2000) << "an absurd count stays a drawable coordinate";
}

TEST(CellEdits, AccumulationIsMicrosecondsTheControlWordCanHoldAndSelectorsAreHex) {
  using K = CellEdit::Kind;
  // An edit is ignored when it is empty or comes to 0 hundredths, as 0.004 does, and refused when
  // it is no number, negative or too large. 1310.71 is 131071, the largest 17-bit value; 1311
  // would be over it but is taken as that maximum.
  const struct {
    const char* text;
    char separator;  // the locale's decimal separator
    K kind;
    uint32_t value;
  } times[] = {
      {"250", '.', K::kAccepted, 25000},
      {"0.004", '.', K::kIgnored, 0},
      {"", '.', K::kIgnored, 0},
      {" 12,5 ", ',', K::kAccepted, 1250},
      {"12.5", ',', K::kAccepted, 1250},  // the point the cell shows reads anywhere
      {"1,000", ',', K::kAccepted, 100},
      {"1,000", '.', K::kRefused, 0},  // a thousand, not one
      {"1310.71", '.', K::kAccepted, kMaxAccumulation},
      {"1311", '.', K::kAccepted, kMaxAccumulation},  // what the cell shows for the largest time
      {"1310.72", '.', K::kRefused, 0},
      {"1311.4", '.', K::kRefused, 0},
      {"-5", '.', K::kRefused, 0},
      {"abc", '.', K::kRefused, 0},
      {"12abc", '.', K::kRefused, 0},
      {"1e9", '.', K::kRefused, 0},
  };
  for (const auto& c : times) {
    const CellEdit edit = ParseAccumulationEdit(c.text, c.separator);
    EXPECT_EQ(edit.kind, c.kind) << c.text << " with " << c.separator;
    EXPECT_EQ(edit.value, c.value) << c.text << " with " << c.separator;
    EXPECT_EQ(edit.message.empty(), c.kind != K::kRefused) << c.text;
  }
  EXPECT_EQ(ParseAccumulationEdit("1400").message,
            "\"1400\" is not a valid accumulation time: 0.01 to 1310.71 \xC2\xB5s.")
      << "the limit the control word really holds";
  EXPECT_EQ(ParseSelectorEdit("1a2b").value, 0x1A2Bu);
  EXPECT_EQ(ParseSelectorEdit(" FFFFFFFF ").value, 0xFFFFFFFFu);
  EXPECT_EQ(ParseSelectorEdit("").kind, K::kIgnored);
  EXPECT_EQ(ParseSelectorEdit("xyz").kind, K::kRefused);
  // Eight hex digits fill the 32 bits, so a ninth is refused. The 0x prefix does not count as
  // digits, but at least one digit has to follow it.
  EXPECT_EQ(ParseSelectorEdit("123456789").kind, K::kRefused);
  EXPECT_EQ(ParseSelectorEdit("0x1A2B").value, 0x1A2Bu) << "the command line's form";
  EXPECT_EQ(ParseSelectorEdit("0x123456789").kind, K::kRefused);
  EXPECT_EQ(ParseSelectorEdit("0x").kind, K::kRefused);
}

TEST(PMonGrid, NineRowsPerCoreAfterTheWindowsTwo) {
  // Two window rows come first, then nine for each core, so 3 cores give 2 + 27 = 29. Row 2 + 9 x
  // 2 + 8 = 28 is therefore the ninth row of core index 2 and the last of the grid.
  EXPECT_EQ(GridRowCount(0), 2);
  EXPECT_EQ(GridRowCount(3), 29);
  for (int row = 0; row < GridRowCount(3); ++row) {
    const GridPlace place = PlaceOfRow(row);
    EXPECT_EQ(RowOf(place.row, place.core), row);
  }
  EXPECT_EQ(PlaceOfRow(2 + 9 * 2 + 8).row, PMonRow::kMinimum);
  EXPECT_EQ(PlaceOfRow(2 + 9 * 2 + 8).core, 2);
  EXPECT_STREQ(RowLabel(PlaceOfRow(5).row), "Performance only for state");
}

TEST(PMonSettingsLoad, ValuesTheWindowCannotUseTakeTheirDefaultsAndTheRestRoundTrips) {
  PMonSettings file;
  file.refresh = 12;
  file.stayOnTop = true;
  // A bad field falls back alone: this entry loses its 200000, which is above 131071, but keeps
  // its state 3.
  file.entries[0] = {200000, true, 3, 0x11, 0x22};
  file.entries[1] = {-1, false, 9, 0, 0};
  file.entries[2] = {0, false, 0, 0, 0};
  file.entries[254] = {kMaxAccumulation, true, 5, 0xABCDEF, 0x123456};
  SimBridge sim;
  TargetLink link;
  Channel channel(link);
  PerformanceMonitor monitor(channel, [] { return int64_t{0}; });
  monitor.Load(file);
  const PMonSettings back = monitor.Settings();
  EXPECT_EQ(back.refresh, kDefaultRate);
  EXPECT_TRUE(back.stayOnTop);
  EXPECT_EQ(back.entries[0].accumulation, 10000) << "more than the control word holds";
  EXPECT_EQ(back.entries[0].stateMask, 3u);
  EXPECT_EQ(back.entries[1].accumulation, 10000);
  EXPECT_EQ(back.entries[1].stateMask, 0u) << "no such state";
  EXPECT_EQ(back.entries[2].accumulation, 10000) << "a time of 0 gives no rate and stops the counting";
  EXPECT_EQ(back.entries[254].accumulation, static_cast<int>(kMaxAccumulation));
  EXPECT_EQ(back.entries[254].processSelector, 0xABCDEFu);
  EXPECT_EQ(back.entries[254].codeSelector, 0x123456u);

  const std::string path = ::testing::TempDir() + "/pmon-roundtrip.ini";
  // A file left by an earlier run must not be what the second monitor reads.
  std::remove(path.c_str());
  {
    IniFile ini(path);
    WritePMonSettings(ini, back);
    ASSERT_TRUE(ini.Save());
  }
  IniFile ini(path);
  ini.Load();
  PerformanceMonitor again(channel, [] { return int64_t{0}; });
  again.Load(ReadPMonSettings(ini));
  EXPECT_EQ(again.Settings().entries[254].codeSelector, 0x123456u);
  EXPECT_EQ(again.Settings().entries[254].stateMask, 5u);
  EXPECT_TRUE(again.Settings().entries[254].processSwitchTime);
}

// The graphs as sets of segments: drawing one twice takes it away, as XOR does.
struct XorCanvas : GraphSink {
  using Segment = std::tuple<int, int, int, int, int>;  // trace, x0, y0, x1, y1
  std::array<std::set<Segment>, 8> graphs;
  std::array<int, 8> clears{};
  void Clear(size_t core) override {
    graphs.at(core).clear();
    ++clears.at(core);
  }
  // Neighbouring points form the segments, so a single point draws nothing. Two segments are the
  // same only with equal trace and equal ends in the same order, so erasing has to retrace the
  // drawing exactly.
  void XorSegments(size_t core, PMHistory::Trace trace, const std::vector<GraphPoint>& points) override {
    auto& g = graphs.at(core);
    for (size_t i = 1; i < points.size(); ++i) {
      const Segment s{trace, points[i - 1].x, points[i - 1].y, points[i].x, points[i].y};
      if (!g.erase(s)) g.insert(s);
    }
  }
};

// The monitor over the simulated target with its four cores, on the
// target's own simulated clock.
class SamplerTest : public ::testing::Test {
 protected:
  SamplerTest() : channel(link), monitor(channel, [this] { return sim.Clock().NowUs() / 1000; }) {
    // Exchanges take no simulated time, so samples fall exactly 200 ms apart.
    sim.Target().SetPacing(Pacing{false});
    sim.Open(kSimSerial);
    link.UseOpenBridge(sim);
    link.SetCoreList({"Cores", "01", "02", "03", "04"});
  }
  // A failed assertion leaves only this helper; the calling test goes on, so its later checks may
  // fail as well.
  void Ticks(int n) {
    for (int i = 0; i < n; ++i) {
      sim.Manual()->AdvanceMs(200);
      ASSERT_TRUE(monitor.Tick(canvas));
    }
  }
  // Cores of the simulated target are numbered from 1 here, while the monitor and the canvas use
  // indexes from 0.
  uint32_t ControlWord(int core) {
    return static_cast<uint32_t>(sim.Target().Core(core).Reg(sim::sysreg::kPmControl, 4));
  }
  // Counts the 12-byte writes at 0x70 in all the text sent, whether or not a route header stands
  // in front of them.
  size_t WritesOfParameters() {
    size_t n = 0;
    for (size_t at = sim.Written().find("WO 000003 00000070 12"); at != std::string::npos;
         at = sim.Written().find("WO 000003 00000070 12", at + 1)) {
      ++n;
    }
    return n;
  }

  // The order of these members matters: the channel is built on the link and the monitor on the
  // channel, and members are constructed in the order they are declared.
  SimBridge sim;
  TargetLink link;
  Channel channel;
  PerformanceMonitor monitor;
  XorCanvas canvas;
};

TEST_F(SamplerTest, OpeningWritesEveryCoresParametersToThatCore) {
  // entries[n] belongs to core number n + 1. Within an entry the process selector comes before the
  // code selector, hence 0x23 and 0x21 below.
  PMonSettings s;
  s.entries[1] = {10000, true, 3, 0x23, 0x21};  // core 02
  s.entries[3] = {5000, false, 0, 0, 0};        // core 04
  monitor.Load(s);
  monitor.Open(link.coreList(), canvas);
  EXPECT_EQ(WritesOfParameters(), 4u);
  EXPECT_NE(sim.Written().find("@02"), std::string::npos) << "other cores are reached through the first";
  EXPECT_EQ(ControlWord(2), 0xB0002710u);
  EXPECT_EQ(sim.Target().Core(2).Reg(sim::sysreg::kPmProcessSelector, 4), 0x23u);
  EXPECT_EQ(sim.Target().Core(2).Reg(sim::sysreg::kPmCodeSelector, 4), 0x21u);
  EXPECT_EQ(ControlWord(4), 5000u);
  EXPECT_EQ(ControlWord(1), 10000u) << "defaults for a core without keys";
  for (size_t k = 0; k < 4; ++k)
    EXPECT_EQ(ValueText(monitor, RowOf(PMonRow::kMaximum, static_cast<int>(k))), "0");
}

TEST_F(SamplerTest, OpenedToSampleOnlyItWritesNothingAndAFailedGpAddsNoSample) {
  // The register is set directly and the log cleared before Open, so a write by Open would show
  // both as a changed value and in the log.
  sim.Target().Core(2).SetReg(sim::sysreg::kPmControl, 4, 5000);
  sim.ClearWritten();
  monitor.Open(link.coreList(), canvas, PerformanceMonitor::OpenWrites::kNothing);
  EXPECT_EQ(WritesOfParameters(), 0u);
  EXPECT_EQ(ControlWord(2), 5000u) << "the target's own parameters stand";
  Ticks(1);
  // The 1 lets core 01's reply pass and hits the next one. After two ticks core 02 thus holds one
  // sample and the others two.
  sim.InjectFault(ReplyFault::Cut(), 1);  // core 02's GP
  Ticks(1);
  for (size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(static_cast<bool>(monitor.LastSample(k)), k != 1) << k;
    EXPECT_EQ(monitor.History(k).count, k != 1 ? 2 : 1) << k;
  }
  Ticks(1);
  EXPECT_TRUE(monitor.LastSample(1)) << "the next tick samples it again";
  EXPECT_EQ(WritesOfParameters(), 0u);
}

TEST_F(SamplerTest, The257thSampleScrollsTheOldestOutAndLeavesExactlyTheLast256Drawn) {
  monitor.Open(link.coreList(), canvas);
  Ticks(256);
  // This has to be a copy, because the next tick shifts the samples; h below can be a reference
  // since no tick follows it.
  const PMHistory full = monitor.History(1);
  ASSERT_EQ(full.count, 256);
  EXPECT_GT(full.last.maximum, 0u);
  Ticks(1);
  const PMHistory& h = monitor.History(1);
  ASSERT_EQ(h.count, 256);
  for (int i = 0; i < 255; ++i) {
    ASSERT_EQ(h.Sample(PMHistory::kAverage, i), full.Sample(PMHistory::kAverage, i + 1)) << i;
    ASSERT_EQ(h.timeMs[static_cast<size_t>(i)], full.timeMs[static_cast<size_t>(i + 1)]) << i;
  }
  EXPECT_EQ(h.timeMs[255] - h.timeMs[254], 200);

  // What is left on the graph is the polylines of the 256 samples now held,
  // newest ending at x = 1275: the scroll erased every old segment.
  std::set<XorCanvas::Segment> expected;
  // Three traces of 255 segments make 765. The cores run with the default accumulation of 10000,
  // and as it is not zero GraphY has a value to dereference.
  for (const auto trace : {PMHistory::kMaximum, PMHistory::kAverage, PMHistory::kMinimum}) {
    for (int i = 1; i < 256; ++i) {
      expected.insert({trace, SampleX(i - 1), *GraphY(h.Sample(trace, i - 1), 10000), SampleX(i),
                       *GraphY(h.Sample(trace, i), 10000)});
    }
  }
  // Equality fails for an old segment that was not erased, and also for one erased at other
  // coordinates, since that would add a segment instead.
  EXPECT_EQ(canvas.graphs[1], expected);
  // The greatest tuple has the largest x0 of the last trace, so its x1 is the right end of that
  // line.
  EXPECT_EQ(std::get<3>(*canvas.graphs[1].rbegin()), 1275);
}

TEST_F(SamplerTest, AParameterChangeOnOneCoreClearsEveryGraphAndTheTargetFollowsIt) {
  monitor.Open(link.coreList(), canvas);
  Ticks(5);
  const uint32_t busy = monitor.History(0).last.average;
  ASSERT_GT(busy, 0u);
  sim.ClearWritten();
  EXPECT_FALSE(monitor.UpdateParams(canvas)) << "nothing changed, nothing written";
  monitor.SetStateMask(0, 1);  // sleep state: no instructions run
  EXPECT_TRUE(monitor.UpdateParams(canvas));
  EXPECT_EQ(WritesOfParameters(), 1u) << "only the changed core is written";
  for (size_t k = 0; k < 4; ++k) {
    EXPECT_EQ(monitor.History(k).count, 0) << k;
    EXPECT_TRUE(canvas.graphs[k].empty()) << k;
    // One clear comes from Open and one from this change, on the three cores whose settings stayed
    // the same too.
    EXPECT_EQ(canvas.clears[k], 2) << k;
  }
  Ticks(20);
  EXPECT_EQ(monitor.History(0).last.maximum, 0u) << "the target counts only the sleep state now";
  EXPECT_GT(monitor.History(1).last.average, 0u);

  // Both changes go out with one UpdateParams. The two runs that follow differ only in the
  // switching flag, which makes their averages comparable.
  monitor.SetStateMask(0, 0);
  monitor.ToggleSwitchTime(0);  // with switching time
  monitor.UpdateParams(canvas);
  Ticks(20);
  const uint32_t withSwitching = monitor.History(0).last.average;
  monitor.ToggleSwitchTime(0);
  monitor.UpdateParams(canvas);
  Ticks(20);
  EXPECT_LT(monitor.History(0).last.average, withSwitching) << "switching time left out counts less";
}

TEST_F(SamplerTest, ACoreNumbered00GetsTheDefaultsAndNothingIsSentWhileTheLinkIsBusy) {
  // Core number 0 has no keys in the settings file; it is measured with the
  // defaults, not stopped by a control word of 0.
  monitor.Open({"Cores", "00", "02"}, canvas);
  EXPECT_EQ(ControlWord(1), 10000u) << "the first core is written without a route";
  Ticks(3);
  EXPECT_EQ(monitor.History(0).count, 3);
  EXPECT_FALSE(canvas.graphs[0].empty()) << "its rates are drawn";
  EXPECT_NE(ValueText(monitor, RowOf(PMonRow::kAverage, 0)), "0");
  EXPECT_EQ(ValueText(monitor, RowOf(PMonRow::kAccumulation, 0)), "100");
  EXPECT_EQ(monitor.Settings().entries[0].accumulation, 10000) << "core 01's keys are untouched";

  // The log is cleared once for both checks below: it stays empty through the busy tick, the
  // reopening without cores and the tick after it.
  sim.ClearWritten();
  link.SetLinkIdle(false);
  EXPECT_FALSE(monitor.Tick(canvas));
  EXPECT_TRUE(sim.Written().empty());
  link.SetLinkIdle(true);

  // A core list without cores: no graph, no exchange, the window's two rows.
  monitor.Open({"Cores"}, canvas);
  EXPECT_EQ(monitor.CoreCount(), 0u);
  EXPECT_TRUE(monitor.Tick(canvas));
  EXPECT_TRUE(sim.Written().empty());
}

TEST_F(SamplerTest, AFailedSampleLeavesTheHistoryAndShowsThePreviousValues) {
  monitor.Open({"Cores", "01"}, canvas);
  Ticks(2);
  const PMHistory before = monitor.History(0);
  const std::string shown = ValueText(monitor, RowOf(PMonRow::kMaximum, 0));
  const auto drawn = canvas.graphs[0];
  sim.InjectFault(ReplyFault::Short(3));
  Ticks(1);
  EXPECT_EQ(monitor.History(0).count, before.count);
  EXPECT_EQ(ValueText(monitor, RowOf(PMonRow::kMaximum, 0)), shown);
  EXPECT_EQ(canvas.graphs[0], drawn);
}

// One file for every core: a line per sample and core, with the core's id
// and the performances the grid shows, not the raw counts. A core whose
// sample failed has a line fewer.
TEST_F(SamplerTest, CsvHoldsEveryCoresSamplesAsTheGridShowsThem) {
  monitor.Open({"Cores", "01", "04"}, canvas);
  // Index 1 is core 04 here, so its counts are divided by 20000 and those of core 01 by the
  // default 10000.
  monitor.SetAccumulation(1, 20000);
  monitor.UpdateParams(canvas);
  Ticks(2);
  sim.InjectFault(ReplyFault::Short(3));  // the next GP, core 01's
  Ticks(1);
  ASSERT_EQ(monitor.History(0).count, 2);
  ASSERT_EQ(monitor.History(1).count, 3);
  std::istringstream csv(MonitorCsv(monitor));
  std::vector<std::vector<std::string>> lines;
  for (std::string line; std::getline(csv, line);) {
    // getline takes off only the line feed. The carriage return is checked and then removed, or it
    // would stay on the last field.
    ASSERT_TRUE(line.ends_with('\r')) << "CR LF line ends";
    line.pop_back();
    std::vector<std::string> fields;
    std::istringstream row(line);
    for (std::string field; std::getline(row, field, ',');) fields.push_back(field);
    lines.push_back(fields);
  }
  ASSERT_EQ(lines.size(), 1u + 5u);
  EXPECT_EQ(lines[0], (std::vector<std::string>{"Core", "Sample", "Seconds", "Max. performance",
                                                "Average performance", "Min. performance"}));
  // The third tick starts at 0.600 and the two waits add 0.400, which gives core 04's 1.000. Core
  // 01 has no line for that tick.
  const std::vector<std::vector<std::string>> keys = {
      {"01", "0", "0.200"},
      {"04", "0", "0.200"},
      {"01", "1", "0.400"},
      {"04", "1", "0.400"},
      // after core 01's short reply waited out the read timeout, and core 04's
      // request waited out one more for the rest of that reply
      {"04", "2", "1.000"}};
  for (size_t i = 0; i < keys.size(); ++i) {
    ASSERT_EQ(lines[i + 1].size(), 6u) << i;
    EXPECT_EQ(std::vector<std::string>(lines[i + 1].begin(), lines[i + 1].begin() + 3), keys[i]) << i;
  }
  // The last sample of each core is what its grid rows show.
  for (const auto& [line, core] : {std::pair{size_t{3}, 0}, std::pair{size_t{5}, 1}}) {
    EXPECT_EQ(lines[line][3], ValueText(monitor, RowOf(PMonRow::kMaximum, core))) << core;
    EXPECT_EQ(lines[line][4], ValueText(monitor, RowOf(PMonRow::kAverage, core))) << core;
    EXPECT_EQ(lines[line][5], ValueText(monitor, RowOf(PMonRow::kMinimum, core))) << core;
  }
  // The text has five significant digits, so rounding moves it by at most 0.00005 of the value,
  // within the 0.0001 allowed.
  const double maximum = std::stod(lines[5][3]);
  EXPECT_NEAR(maximum, monitor.History(1).Sample(PMHistory::kMaximum, 2) / 20000.0, 1e-4 * maximum)
      << "a count per 10 ns, not the count";
}

}  // namespace
}  // namespace veltrane
