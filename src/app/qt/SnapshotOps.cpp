/*
 * Opens a snapshot file in the place of a device, and saves the target's state to such a file.
 * Opening only hands the session a prefixed path, whereas a save runs to its end inside the
 * handler: core list, options, reading, then the file. Meanwhile the main timer is stopped, and
 * the progress form both shows the advance and supplies the cancel.
 */
#include "app/qt/SnapshotOps.h"

#include <QCoreApplication>
#include <QFile>

#include "app/qt/Main.h"
#include "app/qt/TransferScope.h"
#include "common/qt/ProgressForm.h"
#include "snapshot/SnapshotFile.h"
#include "snapshot/SnapshotSaver.h"

namespace veltrane {

SnapshotOps::SnapshotOps(TMainForm& form, MainPages& pages, Channel& channel, const DialogBoxes& boxes)
    : form_(form), pages_(pages), channel_(channel), boxes_(boxes), progForm_(new TProgForm(&form)) {
  // A name of its own tells this form from the other TProgForm that ObjectFileOps creates under
  // the same parent.
  progForm_->setObjectName("SnapshotProgForm");
  form.OnMenu(MenuId::kOpenSnapshot, [this] { OpenItemClick(); });
  form.OnMenu(MenuId::kSaveSnapshot, [this] { SaveItemClick(); });
}

// As choosing snapshot:FILE in "USB Device...": the next tick opens it.
void SnapshotOps::OpenItemClick() {
  const QString file = boxes_.openFile("Open snapshot");
  if (file.isEmpty()) return;
  form_.session().PrepareDeviceChoice();
  form_.session().ChooseDevice(kSnapshotDevicePrefix + QFile::encodeName(file).toStdString());
}

void SnapshotOps::SaveItemClick() {
  const auto name = boxes_.save("Save snapshot", QString());
  if (!name) return;
  const std::string path = QFile::encodeName(*name).toStdString();
  TargetLink& link = channel_.link();
  TransferScope scope(pages_, link);
  std::vector<std::string> cores = link.coreList();
  // The list starts with the kCoresLine entry, so fewer than two entries means no core is named
  // and the target is asked. Two ids read then make a list of three.
  if (cores.size() < 2) {
    const auto ids = channel_.ListCores();
    if (!ids) {
      form_.ConsoleLine("Snapshot not saved: the core list was not read: " + ids.error().Describe());
      return;
    }
    cores = {kCoresLine};
    cores.insert(cores.end(), ids->begin(), ids->end());
  }
  SnapshotOptions options;
  options.device = link.deviceSerial();
  options.selectors = form_.settings().selectors;
  options.blockSize = link.blockSize();
  options.binary = link.binaryMode();
  options.instructionSetFiles = form_.settings().instructionSets;
  options.progress = progForm_;
  // Between two of the pages' reads the window takes its Cancel.
  options.stop = [this](const std::string&) {
    // The save occupies the event loop, so without this call a click on Cancel would not be seen
    // by the next line.
    QCoreApplication::processEvents();
    return progForm_->cancelled();
  };
  // TakeSnapshot is given the bridge itself and not the channel, so the channel is settled before
  // the reading starts.
  channel_.Settle();
  progForm_->Begin();
  progForm_->show();
  const SnapshotTaken taken = TakeSnapshot(*link.bridge(), cores, options);
  progForm_->Finish();
  // Checked before the file is written, so a cancelled save leaves whatever is at the path alone.
  if (taken.stopped) {
    form_.ConsoleLine("Snapshot not saved: cancelled");
    return;
  }
  // A value here is the error text; an empty result means the file was written.
  if (const auto error = WriteSnapshotFile(path, taken.content)) {
    form_.ConsoleLine("Snapshot not saved: " + *error);
    return;
  }
  for (const std::string& line : SnapshotSavedLines(name->toStdString(), taken.content))
    form_.ConsoleLine(line);
}

}  // namespace veltrane
