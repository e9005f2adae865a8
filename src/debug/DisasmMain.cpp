// veltrane-disasm [--crlf] DESCRIPTION FILE: the disassembly listing of FILE
// with DESCRIPTION as instruction set 0, on standard output, for scripts. The
// lines are those the tool writes to its listing file; they end in LF as a
// command-line tool's do, or in CR LF like the file with --crlf.

#include <cstdio>
#include <iostream>
#include <string_view>
#include <vector>

#include "common/Version.h"
#include "debug/Disassembler.h"
#include "link/FileRead.h"

namespace {

constexpr const char* kUsage =
    "usage: veltrane-disasm [--crlf] DESCRIPTION FILE\n"
    "Prints the disassembly listing of FILE, decoded with the instruction set\n"
    "description DESCRIPTION as instruction set 0.\n"
    "  --crlf     end lines with CR LF, as in the listing file disassm.tst\n"
    "  --help     show this text\n"
    "  --version  show the version\n";

}  // namespace

int main(int argc, char** argv) {
  using namespace veltrane;
  switch (FindStandardOption(argc, argv)) {
    case StandardOption::kHelp:
      std::cout << kUsage;
      return 0;
    case StandardOption::kVersion:
      std::cout << VersionLine("veltrane-disasm") << "\n";
      return 0;
    case StandardOption::kNone:
      break;
  }
  bool crlf = false;
  std::vector<std::string_view> operands;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--crlf") {
      crlf = true;
    } else if (arg.starts_with("-") && arg != "-") {
      std::cerr << "veltrane-disasm: unknown option " << arg << "\n" << kUsage;
      return 2;
    } else {
      operands.push_back(arg);
    }
  }
  if (operands.size() != 2) {
    std::cerr << kUsage;
    return 2;
  }
  const InstructionSetFiles files = {std::string(operands[0])};
  InstructionSetCache cache(files);
  const FileRead read = ReadWholeFile(std::string(operands[1]));
  if (read.outcome == FileRead::Outcome::kNotOpened) {
    std::cerr << "Cannot open file \"" << operands[1] << "\"\n";
    return 1;
  }
  if (!read.ok()) {
    std::cerr << "Cannot read file \"" << operands[1] << "\": " << read.Reason() << "\n";
    return 1;
  }
  const std::string& bytes = read.bytes;
  const auto listing =
      DisassemblyListing(cache, std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  if (!listing) {
    std::cerr << listing.error().text << "\n";
    return 1;
  }
  const std::string text = crlf ? *listing : WithLineFeeds(*listing);
  std::fwrite(text.data(), 1, text.size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
