#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/TransferProgress.h"
#include "link/Channel.h"
#include "ops/UserFiles.h"

namespace veltrane {

// Takes each piece read from the target, in order; false when the file
// could not take it.
using FileSink = std::function<bool(const uint8_t* data, size_t count)>;

enum class TransferEnd {
  kDone,
  kFailed,      // a short reply (or a segment chain that cannot be walked)
  kCancelled,   // the user stopped it between two pieces
  kFileFailed,  // the file did not take a piece
};

// The attributes byte CO sends: bits 0-1 = 2 (an object), bits 2-3 the DPL,
// then readable, writable and network access.
struct ObjectProperties {
  int dpl = 3;
  bool readable = true;
  bool writable = true;
  bool networkAccess = false;
  uint16_t taskId = 0;
};
uint8_t ObjectAttributes(const ObjectProperties& properties);

struct LoadResult {
  TransferEnd end = TransferEnd::kDone;
  uint32_t selector = 0;  // the new object, once CO answered
  uint64_t bytes = 0;     // on failure, up to and including the piece that failed
  uint8_t transferErrorCode = 0;
  // Why the link failed, when a reply that came short ended the load.
  std::optional<LinkError> linkError;
  // After a cancel or a failed write: whether the created object was deleted again.
  std::optional<LinkStatus> deleted;
};

// Creates an object of the file's size with CO, then writes the file into it
// in pieces of at most the link's BlockSize. A cancelled or failed load
// deletes the object it created; its line names the object when that failed.
LoadResult LoadObject(Channel& channel, const Route& route, const std::vector<uint8_t>& file,
                      const ObjectProperties& properties, TransferProgress& progress);

struct SaveResult {
  TransferEnd end = TransferEnd::kDone;
  uint64_t bytes = 0;  // written to the file
  // Why the segment chain could not be saved, when that ended the save.
  std::string brokenChain;
  // Why the link failed, when a read that came short ended the save.
  std::optional<LinkError> linkError;
  // The system's text for a file that did not take every byte.
  std::string fileError;
};

// Saves every segment of the object that `selector` belongs to, first to
// last, reading the descriptors through the table's physical address. The
// whole chain is walked before any contents are read, so the progress runs
// over the object's size, and a chain that loops, that is longer than the
// table has entries, or whose segment has its limits the wrong way round
// fails the save before anything is written. A start selector of 0 saves
// nothing.
SaveResult SaveObject(Channel& channel, const Route& route, uint32_t selector, const FileSink& file,
                      TransferProgress& progress);

// Saves `length` bytes of physical memory from `address`, in text-form RR
// pieces of at most the link's BlockSize.
SaveResult SaveBlock(Channel& channel, const Route& route, uint64_t address, uint64_t length,
                     const FileSink& file, TransferProgress& progress);

// Runs a save into `file` and settles the file: it is kept when the save is
// done, or when the link failed part way (the bytes read so far stay, as the
// failure line says); it is removed when the save was cancelled or when the
// file did not take every byte, which is then the outcome (kFileFailed).
SaveResult SaveIntoFile(SaveFile& file, const std::function<SaveResult(const FileSink&)>& save);

// "Block length :": a decimal number above 0, or nothing.
std::optional<uint64_t> BlockLength(std::string_view text);

// The console lines that report each outcome.
std::string LoadLine(const LoadResult& result);
std::string SaveLine(const SaveResult& result, const std::string& fileName);
std::string DeletedLine(uint32_t selector);
// "Do you want to delete object: " + hex6
std::string DeleteQuestion(uint32_t selector);

}  // namespace veltrane
