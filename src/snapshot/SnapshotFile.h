#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrane {

// The version of the file layout this build writes and reads; a file of a
// later version is refused, since its tables may mean something else.
inline constexpr int kSnapshotSchemaVersion = 2;

// The device name prefix that opens a snapshot instead of a bridge.
inline constexpr const char* kSnapshotDevicePrefix = "snapshot:";

inline bool IsSnapshotDevice(std::string_view device) { return device.starts_with(kSnapshotDevicePrefix); }

using SnapshotMetadata = std::map<std::string, std::string>;

// "Snapshot FILE, taken TIME on DEVICE" from a snapshot's metadata.
std::string SnapshotCaption(const std::string& path, const SnapshotMetadata& metadata);
// The metadata of the snapshot the device name "snapshot:FILE" names; none
// when the file does not read.
std::optional<SnapshotMetadata> ReadSnapshotMetadata(const std::string& device);
// The caption for the device name "snapshot:FILE", read from the file; the
// device name itself when the file does not read.
std::string SnapshotDeviceCaption(const std::string& device);

// The transfer form and block size a snapshot was taken with. Its requests
// are answered only when asked exactly as they were then, so a link that
// reads it asks in this form; what the metadata lacks stays as it is.
struct SnapshotTransfer {
  std::optional<bool> binary;
  std::optional<int> blockSize;
};
SnapshotTransfer SnapshotTransferOf(const SnapshotMetadata& metadata);

// One thing the saver read: the core, what it was, when, and how it ended.
struct SnapshotRead {
  std::string core;
  std::string what;
  std::string time;  // UTC, ISO 8601
  bool ok = false;
  std::string reason;  // why it failed; empty when ok
};

// One request as it was written (route header included) and the reply bytes
// that came for it, as they came.
struct SnapshotExchange {
  std::string request;
  std::string reply;
};

// An object the saver read whole (named by the user, a PSO, a process image).
struct SnapshotObject {
  std::string core;
  uint32_t selector = 0;
  uint32_t length = 0;
  bool ok = false;
};

// An instruction set description in use when the snapshot was taken: its
// position in the list, its file's name, and the file's text as it was.
struct SnapshotInstructionSet {
  int position = 0;
  std::string file;
  std::string text;
};

// A snapshot's content in memory: what is written to, or was read from, one
// SQLite file (layout in docs/snapshot.md).
struct SnapshotContent {
  std::map<std::string, std::string> metadata;
  std::vector<SnapshotRead> reads;
  // Index into reads of each exchange's read.
  std::vector<std::pair<size_t, SnapshotExchange>> exchanges;
  std::vector<SnapshotObject> objects;
  // (core, page) -> the page's text as shown.
  std::map<std::pair<std::string, std::string>, std::string> pageTexts;
  // Empty in a file of version 1, which did not keep them.
  std::vector<SnapshotInstructionSet> instructionSets;

  size_t FailedReads() const;
};

// Writes the content to path: into a temporary file beside it, renamed over
// path only once it is whole, so a failed save leaves an existing file as it
// was and no partial file behind. The error text, or nothing on success.
std::optional<std::string> WriteSnapshotFile(const std::string& path, const SnapshotContent& content);

struct SnapshotLoad {
  std::optional<SnapshotContent> content;
  std::string error;
};
// Reads a snapshot file; a file of a newer schema version is refused with a
// text that names both versions.
SnapshotLoad ReadSnapshotFile(const std::string& path);
// The descriptions the snapshot "snapshot:FILE" keeps; none when the file
// does not read or keeps none.
std::vector<SnapshotInstructionSet> ReadSnapshotInstructionSets(const std::string& device);
// The number of reads that failed when "snapshot:FILE" was taken; 0 when
// the file does not read.
size_t ReadSnapshotFailedReads(const std::string& device);
// "N objects not read" for N failed reads; empty for none.
std::string NotReadLine(size_t failed);

}  // namespace veltrane
