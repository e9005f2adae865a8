// veltrane-disasm DESCRIPTION FILE: the disassembly listing of FILE with
// DESCRIPTION as instruction set 0, on standard output, for scripts. The
// lines are those the tool writes to its listing file, CR LF included.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>

#include "debug/Disassembler.h"

int main(int argc, char** argv) {
  using namespace veltrane;
  if (argc != 3) {
    std::cerr << "usage: veltrane-disasm DESCRIPTION FILE\n";
    return 2;
  }
  const InstructionSetFiles files = {argv[1]};
  InstructionSetCache cache(files);
  std::ifstream in(argv[2], std::ios::binary);
  if (!in) {
    std::cerr << "Cannot open file \"" << argv[2] << "\"\n";
    return 1;
  }
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const auto listing =
      DisassemblyListing(cache, std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
  if (!listing) {
    std::cerr << listing.error().text << "\n";
    return 1;
  }
  std::fwrite(listing->data(), 1, listing->size(), stdout);
  return std::fflush(stdout) == 0 ? 0 : 1;
}
