// Snapshots: the target's state kept in one file, to be opened later as the
// device snapshot:FILE.
#include <iostream>

#include "cli/CliCommands.h"
#include "link/HexText.h"
#include "snapshot/SnapshotFile.h"
#include "snapshot/SnapshotSaver.h"

namespace veltrane::cli {

namespace {

struct SaveArguments {
  std::string file;
  std::vector<std::string> objects;
  bool allObjects = false;
  std::vector<uint32_t> selectors;
};

void Save(CliSession& session, const SaveArguments& a) {
  Channel& channel = session.channel();
  std::vector<std::string> cores = channel.link().coreList();
  if (cores.size() < 2) {
    const auto ids = channel.ListCores();
    if (!ids) Fail("core list not read", ids.error());
    channel.link().SetCoreIds(*ids);
    cores = channel.link().coreList();
  }
  SnapshotOptions options;
  options.device = session.deviceName();
  options.objects = a.selectors;
  options.allObjects = a.allObjects;
  options.selectors = session.settings().selectors;
  options.blockSize = channel.link().blockSize();
  options.binary = channel.link().binaryMode();
  options.instructionSetFiles = session.settings().instructionSets;
  // Ctrl+C between two reads; nothing is written then.
  options.stop = [](const std::string&) { return InterruptRequested(); };
  const SnapshotTaken taken = TakeSnapshot(*channel.link().bridge(), cores, options);
  if (taken.stopped) throw Interrupted();
  if (const auto error = WriteSnapshotFile(a.file, taken.content))
    throw Failure("snapshot not saved: " + *error);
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

}  // namespace

void AddSnapshotCommands(CLI::App& app, CommandLine& line) {
  auto* group =
      app.add_subcommand("snapshot", "Keep the target's state in a file, to open later as snapshot:FILE.");
  group->require_subcommand(1);
  auto a = Arguments<SaveArguments>();
  auto* save = group->add_subcommand(
      "save", "Read every core's pages, processes and PSOs (nothing is written to the target) into FILE.");
  save->add_option("FILE", a->file,
                   "the snapshot file; an existing one is replaced once the new one is whole")
      ->required();
  save->add_option("--objects", a->objects, "also keep these objects whole (hex selectors)")
      ->delimiter(',')
      ->type_name("SEL,...");
  save->add_flag("--all-objects", a->allObjects, "also keep every object of the descriptor table");
  save->callback([&line, a] {
    a->selectors.clear();
    for (const std::string& s : a->objects)
      a->selectors.push_back(static_cast<uint32_t>(HexArgument(s, "--objects", 0xFFFFFF)));
    line.action = [a](CliSession& s) { Save(s, *a); };
  });
}

}  // namespace veltrane::cli
