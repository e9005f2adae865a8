// Disassembly throughput over 1 MiB of code: the description's decode table
// against the line-by-line decode that reads the description from the top on
// every instruction, and the time to write the listing of 1 MiB.
//
// The description is generated: a 16-bit machine of about two hundred
// instruction lines (register, immediate, branch and 4-byte long forms, with
// register and condition tables), and the code is made of its instructions
// with random operands plus some words no line matches. The shipped X16
// description is measured the same way over 1 MiB of random words.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sys/resource.h>
#include <stdexcept>

#include "debug/Disassembler.h"

namespace veltrane {
namespace {

constexpr size_t kCodeBytes = 1u << 20;

std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0%llXH", static_cast<unsigned long long>(value));
  return text;
}

struct Encoding {
  uint64_t value;
  uint64_t mask;
  uint32_t size;
};

struct Machine {
  std::string text;
  std::vector<Encoding> encodings;
};

Machine GenerateMachine() {
  Machine m;
  m.text = "GENERATED 16-BIT MACHINE\nINSTRUCTIONS SIZE=16\n";
  auto line = [&m](const std::string& head, uint64_t value, uint64_t mask, uint32_t size,
                   const std::string& tail) {
    m.text += head + " = " + Hex(value) + " ; " + std::to_string(size) + " " + Hex(mask) + tail + "\n";
    m.encodings.push_back({value, mask, size});
  };
  // Long forms first: their low byte FC would otherwise read as a short form.
  for (int op = 0; op < 16; ++op) {
    line("LOP" + std::to_string(op) + " RD,IMM", 0xFC | (uint64_t(op) << 12), 0xF0FF, 4, " IMM,LONG");
  }
  for (int op = 0; op < 64; ++op) {
    line("OP" + std::to_string(op) + " RD,RS", uint64_t(0x4000 + (op << 8)), 0xFF00, 2, "");
  }
  for (int op = 0; op < 32; ++op) {
    line("IOP" + std::to_string(op) + " RD,#IMM4", uint64_t(0x8000 + (op << 8)), 0xFF00, 2, "");
  }
  for (int cond = 0; cond < 16; ++cond) {
    line("B" + std::to_string(cond) + " DISP", uint64_t(0xA000 + (cond << 8)), 0xFF00, 2, " DISP,TARGET");
  }
  for (int op = 0; op < 48; ++op) {
    line("SOP" + std::to_string(op) + " [RD+RS]", uint64_t(0xB000 + (op << 4)), 0xFFF0, 2, "");
  }
  for (int op = 0; op < 16; ++op) {
    line("SYS" + std::to_string(op), uint64_t(0xE000 + op), 0xFFFF, 2, "");
  }
  line("JMP COND,DISP12", 0xF000, 0xF000, 2, "");
  m.text += "ENDOF\n";
  m.text += "FIELD RD SIZE=4 POSITION=4\n";
  for (int r = 0; r < 16; ++r) m.text += "R" + std::to_string(r) + " = " + std::to_string(r) + "\n";
  m.text += "ENDOF\nFIELD RS SIZE=4 POSITION=0\n";
  for (int r = 0; r < 15; ++r) m.text += "R" + std::to_string(r) + " = " + std::to_string(r) + "\n";
  m.text += "SP = 0FH\nENDOF\n";
  m.text += "FIELD IMM4 SIZE=4 POSITION=0\nENDOF\n";
  m.text += "FIELD DISP SIZE=8 POSITION=0\nENDOF\n";
  m.text += "FIELD DISP12 SIZE=8 POSITION=0\nENDOF\n";
  m.text += "FIELD COND SIZE=4 POSITION=8\nEQ = 0\nNE = 1\nLT = 2\nGE = 3\nENDOF\n";
  m.text += "FIELD IMM SIZE=16 POSITION=16\nENDOF\n";
  return m;
}

std::vector<uint8_t> GenerateCode(const Machine& m) {
  std::mt19937_64 rng(11);
  std::vector<uint8_t> code;
  code.reserve(kCodeBytes + 8);
  while (code.size() < kCodeBytes) {
    uint64_t word = rng();
    uint32_t size = 2;
    if (rng() % 16 != 0) {  // one word in 16 is whatever the bits say
      const Encoding& e = m.encodings[rng() % m.encodings.size()];
      word = (word & ~e.mask) | e.value;
      size = e.size;
    }
    for (uint32_t i = 0; i < size; ++i) code.push_back(static_cast<uint8_t>(word >> (8 * i)));
  }
  code.resize(kCodeBytes);
  return code;
}

struct Rig {
  Rig() : machine(GenerateMachine()), code(GenerateCode(machine)) {
    description = LoadDescription(DescriptionLines(machine.text), 0, "generated");
    if (description.error) throw std::runtime_error(description.error->text);
  }
  Machine machine;
  std::vector<uint8_t> code;
  InstructionSetDescription description;
};

Rig& TheRig() {
  static Rig rig;
  return rig;
}

template <typename Decode>
size_t DecodeAll(const std::vector<uint8_t>& code, Decode&& decode) {
  Disassembly d;
  size_t count = 0;
  for (size_t at = 0; at < code.size(); at += d.size, ++count) {
    decode(std::span(code).subspan(at), d);
    benchmark::DoNotOptimize(d.text.data());
  }
  return count;
}

void BM_DisassembleTable(benchmark::State& state) {
  Rig& rig = TheRig();
  size_t count = 0;
  for (auto _ : state) {
    count += DecodeAll(
        rig.code, [&](std::span<const uint8_t> c, Disassembly& d) { Disassemble(rig.description, c, d); });
  }
  state.SetItemsProcessed(static_cast<int64_t>(count));
  state.counters["lines"] = static_cast<double>(rig.machine.encodings.size());
}
BENCHMARK(BM_DisassembleTable)->Unit(benchmark::kMillisecond);

void BM_DisassembleTopDown(benchmark::State& state) {
  Rig& rig = TheRig();
  size_t count = 0;
  for (auto _ : state) {
    count += DecodeAll(rig.code, [&](std::span<const uint8_t> c, Disassembly& d) {
      DisassembleTopDown(rig.description.lines, c, d);
    });
  }
  state.SetItemsProcessed(static_cast<int64_t>(count));
}
BENCHMARK(BM_DisassembleTopDown)->Unit(benchmark::kMillisecond)->Iterations(1);

// Both decodes over the whole 1 MiB: any difference in a text or a size
// fails the run.
void BM_OutputIdentical(benchmark::State& state) {
  Rig& rig = TheRig();
  size_t compared = 0;
  for (auto _ : state) {
    Disassembly fast;
    Disassembly direct;
    for (size_t at = 0; at < rig.code.size(); at += fast.size, ++compared) {
      const auto c = std::span(rig.code).subspan(at);
      Disassemble(rig.description, c, fast);
      DisassembleTopDown(rig.description.lines, c, direct);
      if (fast.text != direct.text || fast.size != direct.size) {
        state.SkipWithError(("outputs differ at offset " + std::to_string(at)).c_str());
        return;
      }
    }
  }
  state.counters["instructions_compared"] = static_cast<double>(compared);
}
BENCHMARK(BM_OutputIdentical)->Unit(benchmark::kMillisecond)->Iterations(1);

// Reading the file, decoding it and writing disassm.tst, as the tool does.
void BM_ListingOneMiB(benchmark::State& state) {
  Rig& rig = TheRig();
  const auto dir = std::filesystem::temp_directory_path() / "veltrane-disasm-bench";
  std::filesystem::create_directories(dir);
  std::ofstream((dir / "machine.isa").string(), std::ios::binary) << rig.machine.text;
  std::ofstream((dir / "code.bin").string(), std::ios::binary)
      .write(reinterpret_cast<const char*>(rig.code.data()), static_cast<std::streamsize>(rig.code.size()));
  const InstructionSetFiles files = {(dir / "machine.isa").string()};
  InstructionSetCache cache(files);
  for (auto _ : state) {
    const auto outcome =
        WriteDisassemblyListing(cache, (dir / "code.bin").string(), (dir / "disassm.tst").string());
    if (!outcome || *outcome != ListingOutcome::kWritten) state.SkipWithError("listing not written");
  }
  state.counters["listing_bytes"] = static_cast<double>(std::filesystem::file_size(dir / "disassm.tst"));
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ListingOneMiB)->Unit(benchmark::kMillisecond);

// The shipped X16 description over 1 MiB of random words: the description the
// debugger really decodes with, on code that reaches every line and none.
struct ShippedRig {
  ShippedRig() {
    std::ifstream file(std::string(VELTRANE_SOURCE_DIR) + "/isa/x16.txt", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    description = LoadDescription(DescriptionLines(text), 0, "isa/x16.txt");
    if (description.error) throw std::runtime_error(description.error->text);
    std::mt19937 random(16);
    code.resize(kCodeBytes);
    for (uint8_t& byte : code) byte = static_cast<uint8_t>(random());
  }
  std::vector<uint8_t> code;
  InstructionSetDescription description;
};

ShippedRig& TheShippedRig() {
  static ShippedRig rig;
  return rig;
}

void BM_ShippedX16Table(benchmark::State& state) {
  ShippedRig& rig = TheShippedRig();
  size_t count = 0;
  for (auto _ : state) {
    count += DecodeAll(
        rig.code, [&](std::span<const uint8_t> c, Disassembly& d) { Disassemble(rig.description, c, d); });
  }
  state.SetItemsProcessed(static_cast<int64_t>(count));
}
BENCHMARK(BM_ShippedX16Table)->Unit(benchmark::kMillisecond);

void BM_ShippedX16TopDown(benchmark::State& state) {
  ShippedRig& rig = TheShippedRig();
  size_t count = 0;
  size_t differing = 0;
  for (auto _ : state) {
    Disassembly fast;
    count += DecodeAll(rig.code, [&](std::span<const uint8_t> c, Disassembly& d) {
      DisassembleTopDown(rig.description.lines, c, d);
      Disassemble(rig.description, c, fast);
      if (fast.text != d.text || fast.size != d.size) ++differing;
    });
  }
  if (differing != 0) state.SkipWithError("the table and the top-down scan differ");
  state.SetItemsProcessed(static_cast<int64_t>(count));
}
BENCHMARK(BM_ShippedX16TopDown)->Unit(benchmark::kMillisecond)->Iterations(1);

// Loading a description with many operand fields: one instruction line per
// field, each field 12 bits wide, one in `spread` with two value lines. The
// load must grow with the file, not with fields times lines, and its memory
// with the symbols there are, not with the values a field could take. Run
// alone (with --benchmark_filter) for peak_rss_mb to be this load's own.
std::string ManyFieldsDescription(int fields, int spread) {
  std::string text = "MANY FIELDS\nINSTRUCTIONS SIZE=16\n";
  for (int f = 0; f < fields; ++f) {
    text += "I" + std::to_string(f) + " F" + std::to_string(f) + " = " + Hex(uint64_t(f) << 16) +
            " ; 4 0FFFF0000H\n";
  }
  text += "ENDOF\n";
  for (int f = 0; f < fields; ++f) {
    text += "FIELD F" + std::to_string(f) + " SIZE=12 POSITION=4\n";
    if (f % spread == 0) text += "A = 1\nB = 2\n";
    text += "ENDOF\n";
  }
  return text;
}

void BM_LoadManyFields(benchmark::State& state) {
  const std::string text =
      ManyFieldsDescription(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  for (auto _ : state) {
    const InstructionSetDescription description = LoadDescription(DescriptionLines(text), 0, "many");
    if (description.error || !description.table) state.SkipWithError("the description did not load");
    benchmark::DoNotOptimize(description.table.get());
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  state.counters["fields"] = static_cast<double>(state.range(0));
  state.counters["with_values"] = static_cast<double>((state.range(0) + state.range(1) - 1) / state.range(1));
  state.counters["file_kb"] = static_cast<double>(text.size()) / 1024.0;
  state.counters["peak_rss_mb"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}
BENCHMARK(BM_LoadManyFields)
    ->ArgNames({"fields", "spread"})
    ->Args({8000, 8})
    ->Args({20000, 8})
    ->Args({20000, 1})
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace veltrane

BENCHMARK_MAIN();
