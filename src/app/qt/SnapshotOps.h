#pragma once

namespace veltrane {

class Channel;
class MainPages;
class TMainForm;
class TProgForm;
struct DialogBoxes;

// "Open snapshot..." and "Save snapshot..." of the main window's File menu.
// A snapshot opens as the device snapshot:FILE; a save reads every core
// with the pages' readers, showing the progress window, and writes the file
// only when it was taken whole.
class SnapshotOps final {
 public:
  SnapshotOps(TMainForm& form, MainPages& pages, Channel& channel, const DialogBoxes& boxes);

  void OpenItemClick();
  void SaveItemClick();

 private:
  TMainForm& form_;
  MainPages& pages_;
  Channel& channel_;
  const DialogBoxes& boxes_;
  TProgForm* progForm_ = nullptr;
};

}  // namespace veltrane
