// Snapshots: the target's state kept in one file, to be opened later as the
// device snapshot:FILE or compared with another state.
#include <iostream>

#include "cli/CliCommands.h"
#include "link/HexText.h"
#include "snapshot/SnapshotDiff.h"
#include "snapshot/SnapshotFile.h"
#include "snapshot/SnapshotSaver.h"

namespace veltrane::cli {

namespace {

// Filled by the option parser: `objects` keeps the --objects texts as typed, and the save callback
// turns them into `selectors` before Save can run.
struct SaveArguments {
  std::string file;
  std::vector<std::string> objects;
  bool allObjects = false;
  std::vector<uint32_t> selectors;
};

// The device's core list, read when the session has none yet.
std::vector<std::string> CoreList(Channel& channel) {
  // Fewer than two entries counts as not read yet; the watch command likewise looks for a named
  // core only from the second entry on.
  if (channel.link().coreList().size() < 2) {
    const auto ids = channel.ListCores();
    // `*ids` is read on the next line, so this relies on Fail not returning.
    if (!ids) Fail("core list not read", ids.error());
    channel.link().SetCoreIds(*ids);
  }
  return channel.link().coreList();
}

// Gathers the session's settings and the link's modes into the options, takes the whole snapshot
// in memory and only then writes the file. Reads that failed do not fail the command: they are
// listed on stderr and counted in the result.
void Save(CliSession& session, const SaveArguments& a) {
  Channel& channel = session.channel();
  const std::vector<std::string> cores = CoreList(channel);
  SnapshotOptions options;
  options.device = session.deviceName();
  // Two lists with similar names: `objects` gets the selectors parsed from --objects, while
  // `selectors` comes from the session's settings.
  options.objects = a.selectors;
  options.allObjects = a.allObjects;
  options.selectors = session.settings().selectors;
  options.blockSize = channel.link().blockSize();
  options.binary = channel.link().binaryMode();
  options.instructionSetFiles = session.settings().instructionSets;
  // Ctrl+C between two reads; nothing is written then.
  options.stop = [](const std::string&) { return InterruptRequested(); };
  const SnapshotTaken taken = [&] {
    // Its line is cleared before anything else is printed.
    TerminalProgress progress(session.options().quiet);
    // The pointer refers to a local of this lambda, so `options` must not be used for another
    // snapshot after the lambda has returned.
    options.progress = &progress;
    return TakeSnapshot(*channel.link().bridge(), cores, options);
  }();
  // Checked before the write, so a snapshot saved earlier under the same name survives Ctrl+C.
  if (taken.stopped) throw Interrupted();
  // The optional holds the error text; an empty one means the file was written.
  if (const auto error = WriteSnapshotFile(a.file, taken.content))
    throw Failure("snapshot not saved: " + *error);
  // --quiet silences these notes, but the number of failed reads still goes into the JSON result.
  const std::string notRead = NotReadLine(taken.content);
  if (!notRead.empty() && !session.options().quiet)
    std::cerr << "veltrane-cli: " << a.file << ": " << notRead << "\n";
  for (const SnapshotRead& r : taken.content.reads) {
    if (!r.ok && !session.options().quiet)
      std::cerr << "  core " << r.core << ", " << r.what << ": " << r.reason << "\n";
  }
  session.Print(a.file + "\n", Json{{"File", a.file},
                                    {"Reads", taken.content.reads.size()},
                                    {"Not read", taken.content.FailedReads()}});
}

// `b` stays empty when A is to be compared with the device.
struct DiffArguments {
  std::string a;
  std::string b;
};

// No value gives null, a uint64_t a number and the rest a string. If DiffValue gained a third
// alternative, the last std::get would throw for it.
Json ValueJson(const std::optional<DiffValue>& value) {
  if (!value) return nullptr;
  if (const auto* number = std::get_if<uint64_t>(&*value)) return *number;
  return std::get<std::string>(*value);
}

// An empty reason becomes null, so a script can test for null rather than for an empty string.
Json ReasonJson(const std::string& reason) { return reason.empty() ? Json(nullptr) : Json(reason); }

// The counts, then a member per page of each core and one per object.
Json DiffJson(const SnapshotDiff& diff, const std::string& a, const std::string& b) {
  Json pages = Json::object();
  Json objects = Json::object();
  for (const PageDifference& p : diff.pages) {
    Json rows = Json::array();
    for (const RowDifference& r : p.rows) {
      Json fields = Json::object();
      for (const DiffField& f : r.fields)
        fields[f.name] = {{"A", ValueJson(f.before)}, {"B", ValueJson(f.after)}};
      rows.push_back({{"Key", ValueJson(r.key)}, {"Change", RowChangeText(r.change)}, {"Fields", fields}});
    }
    // The same page can occur under several cores, so the core is part of the key; a repeated pair
    // would overwrite the earlier member.
    pages[p.core + " " + p.page] = {{"Core", p.core},
                                    {"Page", p.page},
                                    {"Not read in A", ReasonJson(p.notReadBefore)},
                                    {"Not read in B", ReasonJson(p.notReadAfter)},
                                    {"Rows", rows}};
  }
  for (const ObjectDifference& o : diff.objects) {
    Json ranges = Json::array();
    for (const ByteRange& r : o.ranges) ranges.push_back({{"Offset", r.offset}, {"Length", r.length}});
    // The key carries the selector in hex while the Selector member is a JSON number, so hex 17
    // appears there as 23.
    objects[o.core + " Object " + Hex(o.selector, 6)] = {{"Core", o.core},
                                                         {"Selector", o.selector},
                                                         {"Length A", o.lengthBefore},
                                                         {"Length B", o.lengthAfter},
                                                         {"Not read in A", ReasonJson(o.notReadBefore)},
                                                         {"Not read in B", ReasonJson(o.notReadAfter)},
                                                         {"Ranges", ranges}};
  }
  return {{"A", a},
          {"B", b},
          {"Differences", diff.Differences()},
          {"Not read", diff.NotRead()},
          {"Pages", pages},
          {"Objects", objects}};
}

// Differences are the command's result, not its failure: it exits 0 with or
// without them and says how many; it fails only when a side cannot be opened.
void Diff(CliSession& session, const DiffArguments& args) {
  // Only the --device option conflicts with B. A device named in the settings does not, since the
  // session's channel is not asked for when B is given.
  if (!args.b.empty() && !session.options().device.empty())
    throw UsageError("give snapshot B or --device, not both");
  ComparedSnapshot a;
  if (!a.Open(args.a)) throw Failure(a.error());
  // Declared outside the branch so that it is still alive while CompareTargets works on the side
  // taken from it.
  ComparedSnapshot b;
  DiffSide after;
  std::string bName = args.b;
  if (!bName.empty()) {
    if (!b.Open(bName)) throw Failure(b.error());
    after = b.Side();
  } else {
    Channel& channel = session.channel();
    after.coreList = CoreList(channel);
    // The comparison gets the bridge rather than the channel, so this comes after the channel's
    // own request for the core list and before the bridge is handed over.
    channel.Settle();
    after.device = channel.link().bridge();
    after.selectors = session.settings().selectors;
    after.blockSize = channel.link().blockSize();
    after.binary = channel.link().binaryMode();
    // The device's name takes the place of the file name in the JSON member "B".
    bName = session.deviceName();
  }
  // The callback's sense is the reverse of options.stop in Save: here false ends the work, there
  // true does.
  const SnapshotDiff diff =
      CompareTargets(a.Side(), after, [](size_t, size_t) { return !InterruptRequested(); });
  // Thrown before the listing is built, so a partial comparison is not printed as if it were
  // complete.
  if (diff.stopped) throw Interrupted();
  std::string plain;
  for (const DiffLine& line : DiffListing(diff)) plain += DiffLineText(line) + "\n";
  // The closing line reads "1 difference", "0 differences" or, when something could not be read,
  // "3 differences, 2 not read".
  plain += Dec(diff.Differences()) + (diff.Differences() == 1 ? " difference" : " differences");
  if (diff.NotRead() > 0) plain += ", " + Dec(diff.NotRead()) + " not read";
  session.Print(plain + "\n", DiffJson(diff, args.a, bName));
}

}  // namespace

// The callbacks run while the command line is parsed and only prepare `line.action`; Save and Diff
// run later, when that action is called with a session. `line` is captured by reference, so it
// must outlive the parse.
void AddSnapshotCommands(CLI::App& app, CommandLine& line) {
  auto* group = app.add_subcommand(
      "snapshot", "Keep the target's state in a file, to open later as snapshot:FILE or to compare.");
  group->require_subcommand(1);
  // The options write into this object, and the callback and the action each hold a copy of the
  // handle, so the values are still there after this function has returned.
  auto a = Arguments<SaveArguments>();
  auto* save = group->add_subcommand(
      "save", "Read every core's pages, processes and PSOs (nothing is written to the target) into FILE.");
  save->add_option("FILE", a->file,
                   "the snapshot file; an existing one is replaced once the new one is whole")
      ->required();
  // The comma splits one argument into several entries: "17,1F" gives two selectors.
  save->add_option("--objects", a->objects, "also keep these objects whole (hex selectors)")
      ->delimiter(',')
      ->type_name("SEL,...");
  save->add_flag("--all-objects", a->allObjects, "also keep every object of the descriptor table");
  save->callback([&line, a] {
    // Emptied first, so that a callback run twice does not add the same selectors again.
    a->selectors.clear();
    // Parsed here so that a malformed selector is refused before the action runs. The limit
    // 0xFFFFFF fits in 24 bits, so the cast loses nothing.
    for (const std::string& s : a->objects)
      a->selectors.push_back(static_cast<uint32_t>(HexArgument(s, "--objects", 0xFFFFFF)));
    line.action = [a](CliSession& s) { Save(s, *a); };
  });
  auto d = Arguments<DiffArguments>();
  auto* diff = group->add_subcommand(
      "diff",
      "List what changed from snapshot A to snapshot B, or to the device without B: page rows added, removed "
      "or changed, and each held object's changed byte ranges. Exit status 0 with or without differences; "
      "the last line (--json: \"Differences\") counts them.");
  diff->add_option("A", d->a, "the earlier snapshot file")->required();
  diff->add_option("B", d->b, "the later snapshot file; without it, the device (--device or the settings)");
  diff->callback([&line, d] { line.action = [d](CliSession& s) { Diff(s, *d); }; });
}

}  // namespace veltrane::cli
