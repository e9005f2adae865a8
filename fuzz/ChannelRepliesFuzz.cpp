// Every command of the channel against whatever the target replies: input
// byte 0 picks the command, byte 1 the route and transfer form, the rest is
// the reply stream.

#include <array>
#include <cctype>
#include <cstdint>
#include <string>
#include <vector>

#include "FeedBridge.h"
#include "link/Channel.h"

namespace veltrane::fuzz {
namespace {

// The buffer holds exactly count bytes, so a reply that decoded to more than was asked for would
// be written past the vector, where a memory checker can see it. The status is dropped because
// failing is a valid outcome for a broken reply.
void ReadObjectOf(FeedLink& f, uint16_t count) {
  std::vector<uint8_t> out(count, 0);
  (void)f.channel.ReadObject(f.route, 0x00000B, 0x10, count, out.data());
}

// Both forms send the same 48 bytes to the same selector and offset, so they differ in the command
// alone.
void WriteDataOf(FeedLink& f, bool block) {
  const std::vector<uint8_t> data(48, 0x5A);
  if (block) {
    (void)f.channel.WriteBlock(f.route, 0x00000B, 0, 48, data.data());
  } else {
    (void)f.channel.WriteObject(f.route, 0x00000B, 0, 48, data.data());
  }
}

void ReadPhysicalOf(FeedLink& f) {
  std::array<uint8_t, 64> out{};
  // The address needs more than 32 bits, so the request has to carry a long one. A failed read is
  // fine; a successful one may give fewer than 64 bytes but not more.
  const auto got = f.channel.ReadPhysical(f.route, 0x1FFFFFFFFF80, out.size(), out.data());
  Require(!got || *got <= out.size(), "RR decoded more bytes than it asked for");
}

void ListCoresOf(FeedLink& f) {
  const auto ids = f.channel.ListCores();
  if (!ids) return;
  Require(ids->size() <= kMaxCores, "CL gave more cores than there are ids");
  // Two hex digits give at most 255, so 256 flags cover every id that passes the next check.
  std::array<bool, 256> seen{};
  for (const std::string& id : *ids) {
    // This has to come before the conversion, since std::stoul throws on text that is no number.
    Require(id.size() == 2 && std::isxdigit(static_cast<unsigned char>(id[0])) &&
                std::isxdigit(static_cast<unsigned char>(id[1])),
            "CL kept a line that is no core id");
    // "1F" becomes 31. Ids that differ only in letter case, such as "0a" and "0A", both become 10
    // and so count as the same core.
    const auto n = static_cast<size_t>(std::stoul(id, nullptr, 16));
    Require(!seen[n], "CL kept a core id twice");
    seen[n] = true;
  }
  // What the tool does with the list: every core is polled for breakpoints.
  f.link.SetCoreIds(*ids);
  (void)f.channel.PollBreakpointLog();
}

void ListProcessesOf(FeedLink& f) {
  size_t records = 0;
  const LinkStatus listed = f.channel.ListProcesses(f.route, [&records](std::string_view record) {
    ++records;
    Require(record.size() < kExchangeBufferSize, "a PL record is longer than the exchange buffer");
  });
  // Records are counted as they are handed out, before the final status is known. The two checks
  // together mean that ListProcesses must judge the reply before its first callback.
  Require(records <= kMaxProcessListRecords, "PL handed out more records than the process table holds");
  Require(listed || records == 0, "a failed PL handed out records");
}

void CreateObjectOf(FeedLink& f) { (void)f.channel.CreateObject(f.route, 100, 0x01, 0x0002); }

struct Command {
  const char* name;
  // A plain function pointer is enough because the lambdas in the table capture nothing.
  void (*run)(FeedLink&);
};

// The position in this table is part of the input format: with 24 entries, a first byte of 34
// gives 34 % 24 = 10, which is CL. Inserting or moving an entry makes existing corpus inputs run
// other commands.
const Command kCommands[] = {
    {"RO 16", [](FeedLink& f) { ReadObjectOf(f, 16); }},
    {"RO 256", [](FeedLink& f) { ReadObjectOf(f, 256); }},
    {"RO 1", [](FeedLink& f) { ReadObjectOf(f, 1); }},
    {"WO", [](FeedLink& f) { WriteDataOf(f, false); }},
    {"WB", [](FeedLink& f) { WriteDataOf(f, true); }},
    {"RR", ReadPhysicalOf},
    {"GL", [](FeedLink& f) { (void)f.channel.GetObjectLength(f.route, 0x00000B); }},
    {"GL key", [](FeedLink& f) { (void)f.channel.GetObjectLengthByKey(0x02000008); }},
    {"GP", [](FeedLink& f) { (void)f.channel.GetPerformance(f.route); }},
    {"GS",
     [](FeedLink& f) {
       const auto status = f.channel.GetStatus(f.route);
       Require(!status || status->size() < 512, "GS gave more text than its reply limit");
     }},
    {"CL", ListCoresOf},
    {"GC", [](FeedLink& f) { (void)f.channel.ListFiles(f.route); }},
    {"PL", ListProcessesOf},
    {"CO", CreateObjectOf},
    {"RP", [](FeedLink& f) { (void)f.channel.RunProcess(0x02000020); }},
    {"SP", [](FeedLink& f) { (void)f.channel.StopProcess(0x00000020); }},
    {"KP", [](FeedLink& f) { (void)f.channel.ProcessCommand(f.route, "KP", 0x20); }},
    {"CP", [](FeedLink& f) { (void)f.channel.CreateProcess(f.route, 0x20, std::nullopt); }},
    {"CP parameter", [](FeedLink& f) { (void)f.channel.CreateProcess(f.route, 0x20, 0x12345678); }},
    {"DO", [](FeedLink& f) { (void)f.channel.DeleteObject(f.route, 0x20); }},
    {"RB", [](FeedLink& f) { (void)f.channel.PollBreakpointLog(); }},
    {"RF", [](FeedLink& f) { (void)f.channel.LoadFile(f.route, "BOOT.BIN"); }},
    {"WF", [](FeedLink& f) { (void)f.channel.SaveToFlash(f.route, 0x20, "BOOT.BIN"); }},
    {"DF", [](FeedLink& f) { (void)f.channel.DeleteFile(f.route, "BOOT.BIN"); }},
};

}  // namespace
}  // namespace veltrane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace veltrane::fuzz;
  // An input that is too short still runs: missing bytes read as 0, which selects "RO 16" on the
  // attached route with a silent target.
  InputCursor input(data, size);
  const Command& command = kCommands[input.Byte() % std::size(kCommands)];
  const uint8_t choice = input.Byte();
  // Rest() must come after both choice bytes are taken, or they would also be replies. A choice of
  // 7 means core 02, binary transfers and a block size of 16. The link is built anew for each
  // input, so no link state carries over.
  FeedLink f(choice, input.Rest());
  command.run(f);
  return 0;
}
