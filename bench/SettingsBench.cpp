// Host cost of the settings file with every key the tool writes: the main
// window's and the performance monitor's 1,275, as a saved file holds them.
//
// BM_LoadAndRead parses the text and reads both windows' settings, as the
// tool does at start. BM_WriteAndText writes both back over the loaded file
// and builds the text Save writes, as the tool does on closing.

#include <benchmark/benchmark.h>

#include <string>

#include "link/Settings.h"

namespace veltrane {
namespace {

const WindowPosition kDesigned{10, 20, 800, 600, false};

// A file as the tool saves it, every value away from its default.
std::string SavedFile() {
  MainSettings main;
  main.device = "FT123 ABC";
  main.instructionSets = {"/isa/x16.txt", "/isa/x32.txt"};
  PMonSettings pmon;
  pmon.stayOnTop = true;
  for (int i = 0; i < kPMonEntries; ++i) {
    pmon.entries[static_cast<size_t>(i)] = {1000 + i, i % 2 == 1, static_cast<uint32_t>(i & 0xFF),
                                            static_cast<uint32_t>(0x100 + i), static_cast<uint32_t>(0x200 + i)};
  }
  IniFile file("");
  WriteMainSettings(file, main);
  WritePMonSettings(file, pmon);
  return file.Text();
}

void BM_LoadAndRead(benchmark::State& state) {
  const std::string text = SavedFile();
  for (auto _ : state) {
    IniFile file("");
    file.LoadText(text);
    benchmark::DoNotOptimize(ReadMainSettings(file, kDesigned));
    benchmark::DoNotOptimize(ReadPMonSettings(file));
  }
}
BENCHMARK(BM_LoadAndRead)->Unit(benchmark::kMicrosecond);

void BM_WriteAndText(benchmark::State& state) {
  const std::string text = SavedFile();
  IniFile source("");
  source.LoadText(text);
  const MainSettings main = ReadMainSettings(source, kDesigned);
  const PMonSettings pmon = ReadPMonSettings(source);
  IniFile file("");
  for (auto _ : state) {
    state.PauseTiming();
    file.LoadText(text);
    state.ResumeTiming();
    WriteMainSettings(file, main);
    WritePMonSettings(file, pmon);
    benchmark::DoNotOptimize(file.Text());
  }
}
BENCHMARK(BM_WriteAndText)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace veltrane

BENCHMARK_MAIN();
