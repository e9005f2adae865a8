#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/TransferProgress.h"
#include "link/Bridge.h"
#include "link/Settings.h"
#include "snapshot/SnapshotFile.h"

namespace veltrane {

// What a snapshot holds besides the pages, and the settings it is read with.
struct SnapshotOptions {
  std::string device;             // the name the device was opened by
  std::vector<uint32_t> objects;  // named by the user, read whole
  bool allObjects = false;        // every object of the descriptor table
  SystemSelectors selectors;
  int blockSize = 0;
  bool binary = false;
  // The instruction set description files in use, by position: their texts
  // go into the snapshot, so that its code lists the same elsewhere.
  std::vector<std::string> instructionSetFiles;
  // Told each read's name before it starts; true stops the save there.
  std::function<bool(const std::string& what)> stop;
  // Told the objects' bytes once their lengths are known, then each piece
  // read; its Moved answering false stops the save.
  TransferProgress* progress = nullptr;
};

struct SnapshotTaken {
  SnapshotContent content;
  bool stopped = false;
  // Requests held back because they would have changed the target: none
  // when the readers kept to reads, which a test checks.
  std::vector<std::string> refused;
};

// Reads, from every core of the core list ("Cores" then the ids) over an
// open device, what the pages, the process view and the PSO viewer read,
// with their own readers, and keeps each request with its reply. Nothing
// that changes the target is sent.
SnapshotTaken TakeSnapshot(Bridge& device, const std::vector<std::string>& coreList,
                           const SnapshotOptions& options);

// "N objects not read" for a content with failed reads; empty when all read.
std::string NotReadLine(const SnapshotContent& content);
// What a saved snapshot holds: "Snapshot saved: FILE, N reads, M objects
// not read", then a line per failed read with its core and reason.
std::vector<std::string> SnapshotSavedLines(const std::string& path, const SnapshotContent& content);

}  // namespace veltrane
