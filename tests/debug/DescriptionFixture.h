/*
 * Holds the sample description text and two helpers the tests chain: Describe loads a text under a
 * made-up file name, and Decode runs the loaded description over a byte vector and returns the
 * text and size.
 */
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "debug/Disassembler.h"

namespace veltrane::test {

// The example description of a small 16-bit machine: every construct once.
inline constexpr const char* kExampleDescription =
    "EXAMPLE DESCRIPTION FOR A SMALL 16-BIT MACHINE\n"
    "INSTRUCTIONS SIZE=16\n"
    "LDI RD,IMM = 00FCH ; 4 00FFH IMM,IMMEDIATE\n"
    "NOP = 0000H ; 2 FFFFH\n"
    "REGISTER MOVES AND ARITHMETIC\n"
    "MOV RD,RS = 1000H ; 2 F000H\n"
    "ADD RD,[RS] = 2000H ; 2 F000H\n"
    "JMP DISP = 3000H ; 2 F000H DISP,TARGET\n"
    "ENDOF\n"
    "FIELD RD SIZE=4 POSITION=8\n"
    "R0 = 0\n"
    "R1 = 1\n"
    "SP = 0FH\n"
    "ENDOF\n"
    "FIELD RS SIZE=4 POSITION=4\n"
    "R0 = 0\n"
    "R1 = 1\n"
    "ENDOF\n"
    "FIELD DISP SIZE=8 POSITION=0\n"
    "ENDOF\n"
    "FIELD IMM SIZE=16 POSITION=16\n"
    "ENDOF\n";

inline InstructionSetDescription Describe(const std::string& text) {
  return LoadDescription(DescriptionLines(text), 0, "test.isa");
}

// Decodes `bytes` (all of them available) with a description that loaded.
inline Disassembly Decode(const InstructionSetDescription& description, const std::vector<uint8_t>& bytes) {
  // EXPECT_FALSE records a failure and lets decoding go on. The streamed text is evaluated only
  // when the check fails, which is exactly when error holds a value to dereference.
  EXPECT_FALSE(description.error) << description.error->text;
  Disassembly out;
  Disassemble(description, bytes, out);
  return out;
}

}  // namespace veltrane::test
