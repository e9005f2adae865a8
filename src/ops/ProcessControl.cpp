/*
 * Decides which process commands the selection allows and carries them out over the channel. The
 * caption and PSO selector give a ProcessState, which gates the menu items and picks the command
 * sequence in RunProcessCommand. PassParameter takes another path: it follows selectors and
 * offsets through target memory and writes the parameter straight into the PSO's current frame.
 */
#include "ops/ProcessControl.h"

#include <array>

#include "link/HexText.h"
#include "process/ProcessImage.h"
#include "process/PsoLayout.h"

namespace veltrane {

namespace {

constexpr std::string_view kSuspendedSuffix = " [suspended]";
constexpr std::string_view kActiveSuffix = " [active]";
// ContextStackOffset and ContextStackPointer within a PSO; the current
// frame's MessageParameter follows its length word.
constexpr uint32_t kContextStackOffset = kContextStackFieldsOffset;
constexpr uint32_t kContextStackPointer = kContextStackFieldsOffset + 8;
constexpr uint32_t kMessageParameterInFrame = 4;

// Each byte is widened before its shift, so the top byte cannot run into a sign bit: 78 56 34 12
// gives 0x12345678.
uint32_t LittleEndian(const std::array<uint8_t, 4>& bytes) {
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 | uint32_t{bytes[3]} << 24;
}

// An empty result means the read failed, which keeps it apart from a word that really is 0;
// PassParameter reports the two differently.
std::optional<uint32_t> ReadWord(Channel& channel, const Route& route, uint32_t selector, uint32_t offset) {
  std::array<uint8_t, 4> bytes{};
  if (!channel.ReadObject(route, selector, offset, 4, bytes.data())) return std::nullopt;
  return LittleEndian(bytes);
}

// Each later command goes out only when the one before it got its whole reply.
LinkStatus Then(LinkStatus first, const std::function<LinkStatus()>& next) {
  if (!first) return first;
  return next();
}

}  // namespace

ProcessState StateOf(const SelectedProcess& process) {
  // The selector is tested before the caption, so without a PSO the suffix does not matter.
  if (process.psoSelector == 0) return ProcessState::kNotCreated;
  if (process.text.ends_with(kActiveSuffix)) return ProcessState::kActive;
  if (process.text.ends_with(kSuspendedSuffix)) return ProcessState::kSuspended;
  // A PSO whose caption carries no state: the tree has not said, so no
  // command that needs one is offered.
  return ProcessState::kUnknown;
}

std::string ProcessName(const SelectedProcess& process) {
  // With no " [" in the caption, find gives npos and substr keeps the whole text.
  return process.text.substr(0, process.text.find(" ["));
}

// A created process in state kUnknown is left with kPassParameter alone, because the other
// commands need either no PSO or a known state.
bool ProcessCommandEnabled(ProcessCommand command, const std::optional<SelectedProcess>& process) {
  if (!process) return false;
  const bool created = process->psoSelector != 0;
  const ProcessState state = StateOf(*process);
  switch (command) {
    case ProcessCommand::kRunWithParameter:
    case ProcessCommand::kCreateSuspended:
      return !created;
    case ProcessCommand::kRun:
    case ProcessCommand::kDebug:
      return !created || state == ProcessState::kSuspended;
    case ProcessCommand::kStop:
      return created && state == ProcessState::kActive;
    case ProcessCommand::kKill:  // an active process is stopped first
      return state == ProcessState::kActive || state == ProcessState::kSuspended;
    case ProcessCommand::kPassParameter:  // writes the PSO's frame whether it runs or not
      return created;
  }
  return false;
}

bool AsksForParameter(ProcessCommand command) {
  return command == ProcessCommand::kRunWithParameter || command == ProcessCommand::kPassParameter;
}

LinkStatus RunProcessCommand(Channel& channel, const Route& route, ProcessCommand command,
                             const SelectedProcess& process, uint32_t parameter) {
  const uint32_t selector = process.selector;
  const bool suspended = StateOf(process) == ProcessState::kSuspended;
  // Only the sequence's last reply is looked at for the event marker.
  constexpr MarkerCheck kFirst = MarkerCheck::kLeaveToLast;
  // Builds a command without sending it, so Then can hold it back until the first reply is in. The
  // letters are string literals, so the captured view stays valid.
  auto send = [&](std::string_view letters) {
    return [&channel, &route, letters, selector] { return channel.ProcessCommand(route, letters, selector); };
  };
  switch (command) {
    case ProcessCommand::kRun:
      if (suspended) return send("RP")();
      // The create is sent while the arguments are evaluated; RP follows only if it succeeded. A
      // suspended process already exists and needs RP alone.
      return Then(channel.CreateProcess(route, selector, std::nullopt, kFirst), send("RP"));
    case ProcessCommand::kCreateSuspended:
      // No RP follows, so the new process is not set running here.
      return channel.CreateProcess(route, selector, 0u);
    case ProcessCommand::kStop:
      return send("SP")();
    case ProcessCommand::kKill:
      if (suspended) return send("KP")();
      // Any state but suspended is stopped first, and a failed SP means KP is not sent.
      return Then(channel.ProcessCommand(route, "SP", selector, kFirst), send("KP"));
    case ProcessCommand::kRunWithParameter:
      return Then(channel.CreateProcess(route, selector, parameter, kFirst), send("RP"));
    case ProcessCommand::kDebug:
    case ProcessCommand::kPassParameter:
      break;
  }
  return {};
}

PassOutcome PassParameter(Channel& channel, const Route& route, const SystemSelectors& selectors,
                          uint32_t processSelector, uint32_t parameter) {
  if (processSelector == selectors.systemPso) return PassOutcome::kSystemProcess;
  // The image gives the PSO selector, the PSO gives the stack's offset and pointer, and their sum
  // plus 4 is where the parameter goes: 0x200 + 0x40 + 4 = 0x244. Any failed read ends the walk
  // before anything is written.
  const auto pso = ReadWord(channel, route, processSelector, kImagePsoSelectorOffset);
  if (!pso) return PassOutcome::kReadFailed;
  if (*pso == 0) return PassOutcome::kNotCreated;
  const auto stackOffset = ReadWord(channel, route, *pso, kContextStackOffset);
  if (!stackOffset) return PassOutcome::kReadFailed;
  const auto stackPointer = ReadWord(channel, route, *pso, kContextStackPointer);
  if (!stackPointer) return PassOutcome::kReadFailed;
  // A lying frame position past the 32-bit offset range is not wrapped round
  // onto the PSO's header.
  const uint64_t at = uint64_t{*stackOffset} + *stackPointer + kMessageParameterInFrame;
  // The sum is kept in 64 bits so that this test sees an overflow: 0xFFFFFFF0 + 0x20 + 4 is
  // 0x100000014 and is refused, where 32 bits would give 0x14. The highest offset accepted is
  // 0xFFFFFFFB, which leaves room for all four bytes.
  if (at > 0xFFFFFFFFu - 4) return PassOutcome::kReadFailed;
  // Low byte first, the reverse of LittleEndian.
  const std::array<uint8_t, 4> bytes{static_cast<uint8_t>(parameter), static_cast<uint8_t>(parameter >> 8),
                                     static_cast<uint8_t>(parameter >> 16),
                                     static_cast<uint8_t>(parameter >> 24)};
  if (!channel.WriteBlock(route, *pso, static_cast<uint32_t>(at), 4, bytes.data())) {
    return PassOutcome::kWriteFailed;
  }
  return PassOutcome::kWritten;
}

}  // namespace veltrane
