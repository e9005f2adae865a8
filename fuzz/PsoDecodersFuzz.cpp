// The PSO, context frame, stack walk and process image decoders over bytes
// as the target may hold them: the whole input is one object, read both as a
// PSO and as a process image.

#include <cstdint>
#include <span>
#include <vector>

#include "FeedBridge.h"
#include "process/ProcessImage.h"
#include "process/PsoLayout.h"
#include "process/PsoViewer.h"

namespace veltrane::fuzz {
namespace {

// The values are dropped: the point is that each accessor copes with a frame that the end of the
// PSO may have cut short.
void DecodeFrame(const ContextFrame& frame) {
  (void)frame.Complete();
  (void)frame.FrameLength();
  (void)frame.MessageParameter();
  (void)frame.Ip();
  if (const auto csr = frame.Csr()) (void)DecodeCsr(static_cast<uint32_t>(*csr));
  // The number of registers depends on the frame's mode, so the loop asks for it instead of using
  // a fixed count.
  for (int n = 0; n < RegisterCount(frame.mode()); ++n) (void)frame.RegisterText(n);
  for (const FrameField field : {FrameField::kAfr, FrameField::kAdr, FrameField::kSp, FrameField::kSs}) {
    for (int i = 0; i < kAddressRegisterCount; ++i) {
      const auto value = frame.Field(field, i);
      // All four fields are read for each address register, but only an AFR value that is present
      // has flags to turn into text.
      if (field == FrameField::kAfr && value) {
        (void)AfrFlagsText(DecodeAfr(static_cast<uint32_t>(*value)), frame.mode());
      }
    }
  }
}

void DecodePso(std::span<const uint8_t> pso) {
  // Taking a subspan from beyond the end is undefined, so a short PSO gives an empty span instead.
  // This comes before the header check so that inputs too short for a header reach it too.
  if (const auto fields = ReadContextStackFields(pso.size() > kContextStackFieldsOffset
                                                     ? pso.subspan(kContextStackFieldsOffset)
                                                     : std::span<const uint8_t>())) {
    (void)TopFrameOffset(*fields);
  }
  const auto header = ReadPsoHeader(pso);
  // The check works both ways: enough bytes must give a header, and too few must not.
  Require(header.has_value() == (pso.size() >= kPsoHeaderSize), "a PSO header read from too few bytes");
  if (!header) return;

  const auto exports = ReadExportTable(pso, *header);
  const auto imports = ReadImportTable(pso, *header);
  Require(exports.size() <= header->exportCount && imports.size() <= header->importCount,
          "a PSO table gave more entries than its count");
  // The counts come from the input and may be far too large, so this bound uses the real bytes: a
  // header claiming a thousand entries in a PSO with room for two may yield two at most.
  Require(exports.size() * kTableEntrySize <= pso.size() && imports.size() * kTableEntrySize <= pso.size(),
          "a PSO table gave entries past the bytes read");
  for (const ExportEntry& entry : exports) (void)EntryPropertyText(DecodeEntryControl(entry.entryControl));

  for (const StackStep step : {StackStep::kFrameLength, StackStep::kFrameLengthPlus16}) {
    const std::vector<uint64_t> starts = WalkContextStack(pso, *header, step);
    // Each frame must take up at least one byte.
    Require(starts.size() <= pso.size(), "a stack walk visited more frames than there are bytes");
    for (size_t i = 0; i < starts.size(); ++i) {
      // Strictly rising starts rule out a walk that stays on a frame of length 0 or turns back.
      Require(i == 0 || starts[i] > starts[i - 1], "a stack walk did not advance");
      for (const ModeRule rule : {ModeRule::kAnySetRule, ModeRule::kBit27Rule}) {
        // The starts are relative to the context stack, so its offset is added to get a position
        // in the PSO. Both mode rules must find a frame head there, whichever step rule the walk
        // used.
        const auto frame = FrameAt(pso, header->contextStackOffset + starts[i], rule);
        Require(frame.has_value(), "a walked frame start has no frame head");
        DecodeFrame(*frame);
      }
    }
  }
  (void)DecodePsoPage(pso);
}

void DecodeImage(std::span<const uint8_t> image) {
  (void)ReadImagePsoSelector(image.size() > kImagePsoSelectorOffset ? image.subspan(kImagePsoSelectorOffset)
                                                                    : std::span<const uint8_t>());
  const auto header = ReadProcessImageHeader(image);
  if (!header) return;
  (void)DecodeCsr(header->startWord);
  // The export records are read from this span, while the object and import offsets below count
  // from the start of the image.
  const auto records =
      image.size() > kImageRecordsOffset ? image.subspan(kImageRecordsOffset) : std::span<const uint8_t>();
  const auto exports = ReadImageExportRecords(records, header->exportRecords);
  Require(exports.size() <= header->exportRecords, "more export records than counted");
  for (const ImageExportRecord& record : exports) {
    (void)ImageEntryControlTexts(DecodeEntryControl(record.entryControl));
    // The object index is input as well, so the offset may be absent and is tested before use.
    const auto at =
        ImageObjectRecordOffset(image, header->exportRecords, header->importRecords, record.objectIndex);
    if (at) (void)ReadImageObjectRecord(image, *at);
  }
  const uint64_t importsAt = ImageImportRecordsOffset(header->exportRecords);
  // The offset grows with the claimed export count and can lie beyond the image; without this test
  // the subspan would be undefined.
  if (importsAt < image.size()) {
    const auto imports = ReadImageImportRecords(image.subspan(importsAt), header->importRecords);
    Require(imports.size() <= header->importRecords, "more import records than counted");
  }
}

}  // namespace
}  // namespace veltrane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // There are no choice bytes, so a stored PSO or process image can serve as a seed unchanged.
  const std::span<const uint8_t> bytes(data, size);
  veltrane::fuzz::DecodePso(bytes);
  // This runs even when DecodePso returned early for want of a header.
  veltrane::fuzz::DecodeImage(bytes);
  return 0;
}
