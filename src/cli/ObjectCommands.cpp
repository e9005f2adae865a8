// Object memory and physical memory: read, write, load, save and delete,
// through the same transfer loops as the windows.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <limits>

#include "cli/CliCommands.h"
#include "cli/OutputFile.h"
#include "common/Cp1251.h"
#include "link/HexText.h"
#include "link/ObjectTransfer.h"
#include "ops/ObjectFiles.h"
#include "ops/ObjectVerify.h"

namespace veltrane::cli {

namespace {

// These limits also keep the later casts to uint32_t lossless: a selector has up to 6 hex digits,
// an offset up to 8.
constexpr uint64_t kMaxSelector = 0xFFFFFF;
constexpr uint64_t kMaxOffset = 0xFFFFFFFF;
// Physical addresses are 48 bits wide (12 hex digits in the windows).
constexpr uint64_t kMaxAddress = 0xFFFFFFFFFFFF;

// A hex dump for a person at a terminal: offset, 16 bytes, their text.
std::string HexDump(const std::vector<uint8_t>& bytes, uint64_t firstOffset) {
  // Eighteen bytes from offset 10 hex make two lines, 00000010 and 00000020; the second holds two
  // bytes and fourteen blank cells, each as wide as a byte, so that the text column stays aligned.
  std::string out;
  for (size_t line = 0; line < bytes.size(); line += 16) {
    out += Hex(firstOffset + line, 8) + " ";
    std::string text;
    for (size_t i = line; i < line + 16; ++i) {
      if (i < bytes.size()) {
        out += " " + Hex(bytes[i], 2);
        const uint8_t b = bytes[i];
        // Control characters, DEL and 98, which Windows-1251 leaves undefined, show as a dot. The
        // rest is converted byte by byte, as one byte may become several in UTF-8.
        text += b >= 0x20 && b != 0x7F && b != 0x98 ? Cp1251ToUtf8(std::string(1, static_cast<char>(b))) : ".";
      } else {
        out += "   ";
      }
    }
    out += "  " + text + "\n";
  }
  return out;
}

// Bytes for stdout: raw into a pipe or file, a hex dump on a terminal.
void PrintBytes(const std::string& path, const std::vector<uint8_t>& bytes, uint64_t firstOffset) {
  // Only a missing path gets the dump: an explicit "-" is not empty and goes on to WriteOutput as
  // raw bytes, even on a terminal.
  if (path.empty() && isatty(STDOUT_FILENO) == 1) {
    std::cout << HexDump(bytes, firstOffset) << std::flush;
    return;
  }
  WriteOutput(path, bytes);
}

// --json prints on standard output, so the bytes cannot go there too.
void RefuseJsonOnStdout(CliSession& session, const std::string& path) {
  // A missing path is fine with --json, since PrintReadJson then puts the bytes into the JSON
  // itself.
  if (session.options().json && path == "-") {
    throw UsageError(
        "--json prints on standard output: give -o a file, or leave it out for the bytes in hex");
  }
}

// --json after a read: where the bytes went, or the bytes as hex text when
// no file was named.
void PrintReadJson(CliSession& session, Json out, const std::string& path,
                   const std::vector<uint8_t>& bytes) {
  if (path.empty()) {
    std::string text;
    text.reserve(bytes.size() * 2);
    // Two digits a byte with nothing between them, so the bytes 05 and 10 give "0510"; the reserve
    // above counts on this.
    for (uint8_t b : bytes) text += Hex(b, 2);
    out["Bytes"] = std::move(text);
  } else {
    out["File"] = path;
  }
  session.Print({}, out);
}

// How a transfer that took a TransferProgress ended: nothing on success, else
// the window's console line as the reason.
void EndTransfer(TransferEnd end, const std::string& line) {
  if (end == TransferEnd::kDone) return;
  if (end == TransferEnd::kCancelled) {
    // Interrupted carries no text, so the line has to be printed before it is thrown; a Failure
    // takes the line with it.
    std::cerr << line << "\n";
    throw Interrupted();
  }
  throw Failure(line);
}

// Returns only when the whole range was transferred and throws for every other end, so code after
// a call may rely on complete data.
void EndRange(const RangeTransfer& result, const std::string& what) {
  using End = RangeTransfer::End;
  // Stays empty when no link error came with the result, so the messages below can append it
  // unconditionally.
  const std::string reason = result.error ? ": " + result.error->Describe() : std::string();
  switch (result.end) {
    case End::kDone:
      return;
    case End::kNoObject:
      throw Failure(what + ": no such object (length request failed or gave 0)" + reason);
    case End::kPastEnd:
      throw Failure(what + ": the range lies past the object's end (length " + Dec(result.objectLength) + ")");
    case End::kFailed:
      // A failure with a link error behind it is thrown as LinkFailure, so that a caller can tell
      // it from other failures; both say how many bytes got through.
      if (result.error) throw LinkFailure(what + ": failed after " + Dec(result.bytes) + " bytes" + reason);
      throw Failure(what + ": failed after " + Dec(result.bytes) + " bytes" + reason);
    case End::kStopped:
      std::cerr << what << ": cancelled after " << result.bytes << " bytes\n";
      throw Interrupted();
  }
}

// Ctrl+C between two pieces of a range transfer, with progress on a terminal.
PieceDone RangeProgress(TerminalProgress& progress, uint32_t count) {
  progress.SetRange(0, count);
  // The callback holds progress by reference, so the TerminalProgress must outlive the transfer.
  // What Moved returns goes back to the transfer as the answer to each piece.
  return [&progress](uint32_t done) { return progress.Moved(done, done); };
}

// A range transfer tells of the pieces before its last only: the line shows
// the whole once it is done.
void ShowDone(TerminalProgress& progress, const RangeTransfer& result, uint32_t count) {
  // Left alone on any other end, so that a broken transfer does not show the full count.
  if (result.end == RangeTransfer::End::kDone) progress.Moved(count, count);
}

// The parser fills the strings; the command's callback checks them and sets the numbers, which are
// what Read works with. The other argument structs here that hold both follow the same pattern.
struct ReadArguments {
  std::string selector, offset, length, output;
  uint32_t key = 0, at = 0, count = 0;
};

void Read(CliSession& session, const ReadArguments& a) {
  // Checked before the transfer, so that a refused combination costs no traffic on the link.
  RefuseJsonOnStdout(session, a.output);
  TerminalProgress progress(session.options().quiet);
  std::vector<uint8_t> bytes;
  const RangeTransfer result = ReadObjectRange(session.channel(), session.route(), a.key, a.at, a.count, bytes,
                                               RangeProgress(progress, a.count));
  ShowDone(progress, result, a.count);
  // Throws before any output is made: when the range was not read in full, the bytes that did
  // arrive are dropped and no file is written.
  EndRange(result, "object " + Hex(a.key, 6) + " not read");
  if (!session.options().json) {
    PrintBytes(a.output, bytes, a.at);
    return;
  }
  // With --json and no path the bytes go into the JSON as hex; with a path the file is written
  // first and the JSON then names it.
  if (!a.output.empty()) WriteOutput(a.output, bytes);
  PrintReadJson(session,
                {{"Selector", Hex(a.key, 6)},
                 {"Offset", Hex(a.at, 8)},
                 {"Length", bytes.size()},
                 {"Object length", result.objectLength}},
                a.output, bytes);
}

// Shared by read-block and save-block. The address needs 64 bits here, as a physical one has up to
// 48.
struct BlockArguments {
  std::string address, length, output;
  uint64_t at = 0, count = 0;
};

Json BlockJson(const BlockArguments& a) { return {{"Address", Hex(a.at, 12)}, {"Length", a.count}}; }

void ReadBlock(CliSession& session, const BlockArguments& a) {
  TerminalProgress progress(session.options().quiet);
  std::vector<uint8_t> bytes;
  // Gathers the pieces in memory and accepts each one, so the block can be shown as a dump or as
  // hex in JSON once it is complete. It refers to the local vector and must not outlive this call.
  const FileSink sink = [&bytes](const uint8_t* data, size_t count) {
    bytes.insert(bytes.end(), data, data + count);
    return true;
  };
  const SaveResult result = SaveBlock(session.channel(), session.route(), a.at, a.count, sink, progress);
  // "(memory)" takes the place of the file name in the line, since no file is involved. Nothing is
  // printed to standard output unless the block was read in full.
  EndTransfer(result.end, WithReason(SaveLine(result, "(memory)"), result.linkError));
  if (session.options().json) {
    PrintReadJson(session, BlockJson(a), {}, bytes);
    return;
  }
  PrintBytes(a.output, bytes, a.at);
}

void SaveBlockToFile(CliSession& session, const BlockArguments& a) {
  // The file is set up before the transfer and takes the pieces as they arrive, so the block is
  // not held in memory here.
  OutputFile file(a.output);
  SaveResult result;
  {
    // The inner block destroys the progress object before EndTransfer may print or throw.
    TerminalProgress progress(session.options().quiet);
    result = SaveBlock(session.channel(), session.route(), a.at, a.count, file.Sink(), progress);
  }
  EndTransfer(result.end, WithReason(SaveLine(result, a.output), result.linkError));
  // Reached only after a complete transfer: on an error or Ctrl+C EndTransfer throws, and the file
  // goes out of scope without Keep.
  file.Keep();
}

// read-block -o: the bytes go to the file, and --json says so.
void ReadBlockToFile(CliSession& session, const BlockArguments& a) {
  RefuseJsonOnStdout(session, a.output);
  SaveBlockToFile(session, a);
  // The empty byte list is not looked at, because a named path makes PrintReadJson report the file
  // instead.
  if (session.options().json) PrintReadJson(session, BlockJson(a), a.output, {});
}

struct WriteArguments {
  std::string selector, offset, input;
  uint32_t key = 0, at = 0;
  bool verify = false;
  std::vector<uint8_t> bytes;
};

void Write(CliSession& session, const WriteArguments& a) {
  TerminalProgress progress(session.options().quiet);
  const RangeTransfer result =
      WriteObjectRange(session.channel(), session.route(), a.key, a.at, a.bytes,
                       RangeProgress(progress, static_cast<uint32_t>(a.bytes.size())));
  ShowDone(progress, result, static_cast<uint32_t>(a.bytes.size()));
  EndRange(result, "object " + Hex(a.key, 6) + " not written");
  if (!a.verify) return;
  // Throws unless the object holds exactly the bytes sent, so "Verified" is printed only as true;
  // a difference ends the command as a failure.
  VerifyObject(session, a.key, a.at, a.bytes);
  if (session.options().json) session.Print({}, {{"Verified", true}});
}

// The flags are negative because a new object is readable and writable by default; the callback
// turns them round into properties, which is what the transfer is given.
struct LoadArguments {
  std::string input;
  int dpl = 3;
  std::string task = "0";
  bool noRead = false, noWrite = false, network = false, verify = false;
  ObjectProperties properties;
  std::vector<uint8_t> bytes;
};

void Load(CliSession& session, const LoadArguments& a) {
  LoadResult result;
  {
    TerminalProgress progress(session.options().quiet);
    result = LoadObject(session.channel(), session.route(), a.bytes, a.properties, progress);
  }
  EndTransfer(result.end, WithReason(LoadLine(result), result.linkError));
  // This note goes to standard error, so that standard output holds just the selector and a script
  // can capture it.
  if (!session.options().quiet) std::cerr << LoadLine(result) << "\n";
  Json out = {{"Selector", Hex(result.selector, 6)}};
  // A load that reads back other bytes leaves its object for a look: the line names it.
  if (a.verify) {
    // Compares from offset 0, where the load began. A mismatch throws, so the selector below is
    // not printed to standard output for an object that failed its check.
    VerifyObject(session, result.selector, 0, a.bytes);
    out["Verified"] = true;
  }
  session.Print(Hex(result.selector, 6) + "\n", out);
}

struct SaveArguments {
  std::string selector, output;
  uint32_t key = 0;
};

void Save(CliSession& session, const SaveArguments& a) {
  // Same order as SaveBlockToFile: the file first, then the transfer, and Keep only once
  // EndTransfer has let a complete save through.
  OutputFile file(a.output);
  SaveResult result;
  {
    TerminalProgress progress(session.options().quiet);
    result = SaveObject(session.channel(), session.route(), a.key, file.Sink(), progress);
  }
  EndTransfer(result.end, WithReason(SaveLine(result, a.output), result.linkError));
  file.Keep();
}

void Delete(CliSession& session, uint32_t selector) {
  if (const LinkStatus deleted = session.channel().DeleteObject(session.route(), selector); !deleted) {
    Fail("Object " + Hex(selector, 6) + " not deleted", deleted.error());
  }
}

// Accepts 0. The read command uses it directly, while write, save and delete go through
// ObjectSelector, which refuses 0.
uint32_t Selector(const std::string& text) { return static_cast<uint32_t>(HexArgument(text, "SELECTOR", kMaxSelector)); }

// A save or delete of selector 0 would act on nothing: the windows never offer it.
uint32_t ObjectSelector(const std::string& text) {
  const uint32_t selector = Selector(text);
  if (selector == 0) throw UsageError("SELECTOR must not be 0");
  return selector;
}

}  // namespace

// Returns only for equal bytes. Cancelling prints the line and throws Interrupted, a link error
// during the read-back throws LinkFailure, and the remaining ends fall out of the switch to the
// plain Failure.
void EndVerify(CliSession& session, const VerifyResult& result, const std::string& what) {
  const std::string line = VerifyLine(result, what);
  switch (result.end) {
    case VerifyResult::End::kEqual:
      // Good news is a mere note and --quiet drops it; the line for a cancelled check is printed
      // regardless.
      if (!session.options().quiet) std::cerr << line << "\n";
      return;
    case VerifyResult::End::kCancelled:
      std::cerr << line << "\n";
      throw Interrupted();
    case VerifyResult::End::kNotRead:
      if (result.error) throw LinkFailure(line);
      break;
    case VerifyResult::End::kDiffers:
      break;
  }
  throw Failure(line);
}

// Reads the bytes back and compares them, for use after a write or load. Coming back from this
// call means they matched, since EndVerify throws for everything else.
void VerifyObject(CliSession& session, uint32_t selector, uint32_t offset,
                  const std::vector<uint8_t>& bytes) {
  VerifyResult result;
  {
    TerminalProgress progress(session.options().quiet);
    result = VerifyObjectBytes(session.channel(), session.route(), selector, offset, bytes, progress);
  }
  EndVerify(session, result, "object " + Hex(selector, 6));
}

// Called while the arguments are parsed, so a bad FILE stops the command before its action is set.
// The path "-" stands for standard input, which gets the limit handed in as it is read.
std::vector<uint8_t> ReadLoadInput(const std::string& path, uint64_t max, EmptyInput empty) {
  LoadFile input =
      path == "-" ? ReadLoadStream(STDIN_FILENO, "(standard input)", max) : ReadLoadFile(path, path);
  // A name that opens nothing is a mistyped argument; a file that is there
  // but gives no bytes to load is a failure of its own.
  if (input.outcome == LoadFile::Outcome::kNotOpened || input.outcome == LoadFile::Outcome::kTooLarge) {
    throw UsageError(input.problem);
  }
  // Whatever else kept the input from being read is a failure of the run, not of the arguments;
  // the usage errors must be sorted out before this line.
  if (input.outcome != LoadFile::Outcome::kRead) throw Failure(input.problem);
  if (input.bytes.empty() && empty == EmptyInput::kRefused) {
    throw UsageError("FILE " + path + " is empty: nothing to send");
  }
  // ReadLoadFile is not given max, so a named file meets the command's own limit here.
  if (input.bytes.size() > max) throw UsageError("FILE " + path + " is larger than " + Dec(max) + " bytes");
  // The move is needed: bytes is a member of a local, which a plain return would copy.
  return std::move(input.bytes);
}

// Each block declares one subcommand. Its callback runs during parsing, checks and converts the
// arguments and stores an action, which later runs with a session. The callbacks refer to line, so
// it must outlive the parsing; the arguments are captured by value in both callback and action.
void AddObjectCommands(CLI::App& app, CommandLine& line) {
  {
    auto a = Arguments<ReadArguments>();
    auto* c = app.add_subcommand("read", "Read bytes of an object: to stdout (a hex dump on a terminal) or to FILE.");
    c->add_option("SELECTOR", a->selector, "the object's selector (hex)")->required();
    c->add_option("OFFSET", a->offset, "the first byte's offset (hex)")->required();
    c->add_option("LENGTH", a->length, "the number of bytes (decimal, or 0x hex)")->required();
    c->add_option("-o,--output", a->output, "write the bytes to FILE, - for standard output")
        ->type_name("FILE");
    c->callback([&line, a] {
      a->key = Selector(a->selector);
      a->at = static_cast<uint32_t>(HexArgument(a->offset, "OFFSET", kMaxOffset));
      // Unlike the selector and offset, a length is decimal unless it starts with 0x: OFFSET 10 is
      // the seventeenth byte, LENGTH 10 is ten bytes.
      a->count = static_cast<uint32_t>(LengthArgument(a->length, "LENGTH", kMaxWholeObjectLength));
      if (a->count == 0) throw UsageError("LENGTH must be above 0");
      line.action = [a](CliSession& s) { Read(s, *a); };
    });
  }
  {
    auto a = Arguments<BlockArguments>();
    auto* c = app.add_subcommand("read-block", "Read physical memory: to stdout (a hex dump on a terminal) or to FILE.");
    c->add_option("ADDRESS", a->address, "the physical address (hex)")->required();
    c->add_option("LENGTH", a->length, "the number of bytes (decimal, or 0x hex)")->required();
    c->add_option("-o,--output", a->output, "write the bytes to FILE, - for standard output")
        ->type_name("FILE");
    c->callback([&line, a] {
      a->at = HexArgument(a->address, "ADDRESS", kMaxAddress);
      a->count = LengthArgument(a->length, "LENGTH", kMaxWholeObjectLength);
      if (a->count == 0) throw UsageError("LENGTH must be above 0");
      // Without -o the block is gathered in memory and printed; with it, "-" included, the pieces
      // go through an OutputFile.
      line.action = [a](CliSession& s) { a->output.empty() ? ReadBlock(s, *a) : ReadBlockToFile(s, *a); };
    });
  }
  {
    auto a = Arguments<WriteArguments>();
    auto* c = app.add_subcommand("write", "Write the bytes of FILE (- for stdin) into an object at OFFSET.");
    c->add_option("SELECTOR", a->selector, "the object's selector (hex)")->required();
    c->add_option("OFFSET", a->offset, "where the first byte goes (hex)")->required();
    c->add_option("FILE", a->input, "the bytes to write, - for standard input")->required();
    c->add_flag("--verify", a->verify, kVerifyHelp);
    c->callback([&line, a] {
      a->key = ObjectSelector(a->selector);
      a->at = static_cast<uint32_t>(HexArgument(a->offset, "OFFSET", kMaxOffset));
      // The limit lets the last byte land on offset FFFFFFFF at most: from FFFFFFF0 there is room
      // for 16 bytes.
      a->bytes = ReadLoadInput(a->input, kMaxOffset - a->at + 1);
      line.action = [a](CliSession& s) { Write(s, *a); };
    });
  }
  {
    auto a = Arguments<LoadArguments>();
    auto* c = app.add_subcommand("load", "Load FILE into a new object, as \"Load object\"; prints the new selector.");
    c->add_option("FILE", a->input, "the bytes of the object, - for standard input")->required();
    c->add_option("--dpl", a->dpl, "the object's DPL, 0 to 3")
        ->check(CLI::Range(0, 3))
        ->type_name("N")
        ->capture_default_str();
    c->add_option("--task", a->task, "the task ID (hex)")->type_name("ID")->capture_default_str();
    c->add_flag("--no-read", a->noRead, "not readable");
    c->add_flag("--no-write", a->noWrite, "not writable");
    c->add_flag("--network", a->network, "network access");
    c->add_flag("--verify", a->verify, kVerifyHelp);
    c->callback([&line, a] {
      a->properties.dpl = a->dpl;
      // The bound matches the 16-bit field, so the cast loses nothing; the text is hex, so a task
      // of 10 is 16.
      a->properties.taskId = static_cast<uint16_t>(HexArgument(a->task, "--task", 0xFFFF));
      a->properties.readable = !a->noRead;
      a->properties.writable = !a->noWrite;
      a->properties.networkAccess = a->network;
      // An empty file makes an empty object, as "Load object" does.
      a->bytes = ReadLoadInput(a->input, kMaxObjectBytes, EmptyInput::kAllowed);
      line.action = [a](CliSession& s) { Load(s, *a); };
    });
  }
  {
    auto a = Arguments<SaveArguments>();
    auto* c = app.add_subcommand("save", "Save the whole object (every segment) to FILE, as \"Save object to file\".");
    c->add_option("SELECTOR", a->selector, "the object's selector (hex)")->required();
    c->add_option("FILE", a->output, "the file to write, - for standard output")->required();
    c->callback([&line, a] {
      a->key = ObjectSelector(a->selector);
      line.action = [a](CliSession& s) { Save(s, *a); };
    });
  }
  {
    auto a = Arguments<BlockArguments>();
    auto* c = app.add_subcommand("save-block", "Save LENGTH bytes of physical memory to FILE, as \"Save block to file\".");
    c->add_option("ADDRESS", a->address, "the physical address (hex)")->required();
    c->add_option("LENGTH", a->length, "the number of bytes (decimal, or 0x hex)")->required();
    c->add_option("FILE", a->output, "the file to write, - for standard output")->required();
    c->callback([&line, a] {
      a->at = HexArgument(a->address, "ADDRESS", kMaxAddress);
      // Allows up to 4294967295 bytes, a bound of its own rather than read-block's; the pieces go
      // straight to the file instead of being gathered first.
      a->count = LengthArgument(a->length, "LENGTH", std::numeric_limits<uint32_t>::max());
      if (a->count == 0) throw UsageError("LENGTH must be above 0");
      line.action = [a](CliSession& s) { SaveBlockToFile(s, *a); };
    });
  }
  {
    auto selector = Arguments<std::string>();
    auto* c = app.add_subcommand("delete", "Delete an object.");
    c->add_option("SELECTOR", *selector, "the object's selector (hex)")->required();
    c->callback([&line, selector] {
      const uint32_t key = ObjectSelector(*selector);
      // Captures the checked number itself, so the action no longer depends on the argument text.
      line.action = [key](CliSession& s) { Delete(s, key); };
    });
  }
}

}  // namespace veltrane::cli
