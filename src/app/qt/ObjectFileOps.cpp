/*
 * Moves objects and memory blocks between the target and files, and deletes objects. Each handler
 * gathers its answers from dialogs first and returns without touching the target if one is
 * cancelled. The transfers then run inside a TransferScope, which keeps the main timer stopped and
 * the link busy until the handler returns, while the shared progress form is bracketed by Begin
 * and Finish. Results end up as lines in the main window's console.
 */
#include "app/qt/ObjectFileOps.h"

#include <QFile>
#include <QFileDialog>
#include <QMessageBox>
#include <QTreeWidget>

#include "app/qt/Main.h"
#include "app/qt/TransferScope.h"
#include "common/qt/ProgressForm.h"
#include "link/HexText.h"
#include "ops/HexInput.h"
#include "ops/ObjectFiles.h"
#include "ops/ObjectVerify.h"
#include "ops/qt/BlockDlg.h"
#include "ops/qt/ObjDlg.h"
#include "pages/qt/MainPages.h"

namespace veltrane {

namespace {

QFileDialog* FileDialog(QWidget* parent, const char* name, QFileDialog::AcceptMode mode) {
  // The parent owns the dialog and deletes it, so the pointers kept from here need no delete.
  auto* dialog = new QFileDialog(parent);
  dialog->setObjectName(name);
  // The tool's own dialog, so that it looks and behaves the same everywhere.
  dialog->setOption(QFileDialog::DontUseNativeDialog);
  dialog->setAcceptMode(mode);
  if (mode == QFileDialog::AcceptOpen) {
    dialog->setFileMode(QFileDialog::ExistingFile);
  } else {
    // The file named is written anew, replacing one that exists.
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setOption(QFileDialog::DontConfirmOverwrite);
  }
  return dialog;
}

// The dialog opens in the folder of the last file chosen in any of the
// tool's dialogs, and the folder of this choice is the next one's.
std::optional<QString> ChosenFile(QFileDialog* dialog, DialogFolder& folder) {
  // With no folder remembered, the dialog stays in the directory it already has.
  if (!folder.path().isEmpty()) dialog->setDirectory(folder.path());
  // An accepted dialog with nothing selected counts as a cancel, which also keeps front() below
  // from being called on an empty list.
  if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) return std::nullopt;
  folder.Remember(dialog->selectedFiles().front());
  return dialog->selectedFiles().front();
}

// A file's name as the file system holds it.
std::string FileSystemName(const QString& name) { return QFile::encodeName(name).toStdString(); }

}  // namespace

// The dialogs are children of the form, so Qt destroys them with it. The handlers connected here
// capture this, so the object has to live as long as the menus and popups can call them.
ObjectFileOps::ObjectFileOps(TMainForm& form, MainPages& pages, Channel& channel)
    : form_(form),
      pages_(pages),
      channel_(channel),
      opnDlg_(FileDialog(&form, "OpnDlg", QFileDialog::AcceptOpen)),
      saveDlg_(FileDialog(&form, "SaveDlg", QFileDialog::AcceptSave)),
      objDlg_(new TObjDlg(&form)),
      blockDlg_(new TBlockDlg(&form)),
      progForm_(new TProgForm(&form)) {
  form.OnMenu(MenuId::kLoadFile, [this] { LoadfileItemClick(); });
  form.OnMenu(MenuId::kSaveBlock, [this] { SaveBlockItemClick(); });
  form.OnMenu(MenuId::kSaveObject, [this] { SaveObjectItemClick(); });
  form.OnMenu(MenuId::kDeleteObject, [this] { DelObjItemClick(); });
  pages.DescriptorPopup().On(DescriptorPopupItem::kSaveObject, [this] { SaveObjectItemClick(); });
  pages.DescriptorPopup().On(DescriptorPopupItem::kDeleteObject, [this] { DelObjItemClick(); });
  pages.ProcessPopup().On(ProcessPopupItem::kSaveObject, [this] { SaveobjecttofileClick(); });
}

ObjectFileOps::~ObjectFileOps() = default;

std::optional<QString> ObjectFileOps::OpenFileName() { return ChosenFile(opnDlg_, form_.dialogFolder()); }
std::optional<QString> ObjectFileOps::SaveFileName() { return ChosenFile(saveDlg_, form_.dialogFolder()); }

// Ends an operation's output: the line, then one with ">" alone. Lines that come before the last
// one go straight to ConsoleLine, so that the ">" appears once.
void ObjectFileOps::Report(const std::string& line) {
  form_.ConsoleLine(line);
  form_.ConsoleLine(">");
}

void ObjectFileOps::LoadfileItemClick() {
  const auto name = OpenFileName();
  if (!name) return;
  const auto answer = objDlg_->Ask();
  if (!answer) return;
  ObjectProperties properties = answer->properties;
  // Four hex digits are the limit because the value must fit the uint16_t below: FFFF gives 65535,
  // the largest task id.
  const auto taskId = ParseHexDigits(answer->taskId, 4);
  if (!taskId) {
    form_.ShowMessage("Object properties",
                      QString::fromStdString(RefusedHexText(answer->taskId, 16, "nothing was loaded.")));
    return;
  }
  properties.taskId = static_cast<uint16_t>(*taskId);
  TargetLink& link = channel_.link();
  TransferScope scope(pages_, link);
  const LoadFile file = ReadLoadFile(FileSystemName(*name), name->toStdString());
  // A file that did not open ends the load with no console line here; the other failures carry
  // their text in problem.
  if (file.outcome == LoadFile::Outcome::kNotOpened) return;
  if (file.outcome != LoadFile::Outcome::kRead) {
    Report(file.problem);
    return;
  }
  // One Begin and Finish pair spans both the load and the read-back, so the progress form stays in
  // use between them.
  progForm_->Begin();
  const LoadResult result = LoadObject(channel_, link.route(), file.bytes, properties, *progForm_);
  std::optional<VerifyResult> verified;
  // Only a completed load is verified. The new object is read from offset 0 under the selector the
  // load returned and compared with the same bytes that were sent.
  if (answer->verify && result.end == TransferEnd::kDone) {
    verified = VerifyObjectBytes(channel_, link.route(), result.selector, 0, file.bytes, *progForm_);
  }
  progForm_->Finish();
  // With a verify there are two lines, the load's and then the verify's; without one, the load's
  // line is itself the report.
  if (verified) form_.ConsoleLine(LoadLine(result));
  Report(verified ? VerifyLine(*verified, "Object " + Hex(result.selector, 6)) : LoadLine(result));
  // Only these two pages are read again after a load; any other visible page is left as it is.
  const int page = pages_.VisiblePage();
  if (page == kDescriptorPage || page == kProcessesPage) form_.RefreshVisiblePage();
}

void ObjectFileOps::SaveObjectItemClick() {
  if (const auto selector = pages_.SelectedDescriptor()) SaveObjectToFile(*selector);
}

void ObjectFileOps::SaveobjecttofileClick() {
  // The test relies on the order of the enumerators: kinds declared before kExportTable are taken
  // to have an object of their own to save. A kind added to the enum must be placed on the right
  // side of it.
  if (const auto node = pages_.SelectedTreeNode(); node && node->kind < PTreeNodeKind::kExportTable) {
    SaveObjectToFile(node->selector);
  }
}

// Shared by the descriptor and the tree handlers. The file is created before the timer is stopped,
// so a failure there ends the save with the target untouched.
void ObjectFileOps::SaveObjectToFile(uint32_t selector) {
  const auto name = SaveFileName();
  if (!name) return;
  SaveFile file(FileSystemName(*name));
  if (!file.Create()) return;
  TransferScope scope(pages_, channel_.link());
  progForm_->Begin();
  // SaveIntoFile supplies the sink and the lambda does the reading, passing the object's data to
  // the file through that sink.
  const SaveResult result = SaveIntoFile(file, [&](const FileSink& sink) {
    return veltrane::SaveObject(channel_, channel_.link().route(), selector, sink, *progForm_);
  });
  progForm_->Finish();
  Report(SaveLine(result, name->toStdString()));
}

void ObjectFileOps::SaveBlockItemClick() {
  const auto name = SaveFileName();
  if (!name) return;
  const auto parameters = blockDlg_->Ask();
  if (!parameters) return;
  const auto length = BlockLength(parameters->length);
  if (!length) return;
  const auto address = ParseHex64(parameters->address);
  if (!address) {
    form_.ShowMessage("Block parameters",
                      QString::fromStdString(RefusedHexText(parameters->address, 64, "nothing was saved.")));
    return;
  }
  TransferScope scope(pages_, channel_.link());
  // Created only once the length and the address have been accepted, so a refused entry leaves an
  // existing file of that name as it was.
  SaveFile file(FileSystemName(*name));
  if (!file.Create()) return;
  progForm_->Begin();
  const SaveResult result = SaveIntoFile(file, [&](const FileSink& sink) {
    return SaveBlock(channel_, channel_.link().route(), *address, *length, sink, *progForm_);
  });
  Report(SaveLine(result, name->toStdString()));
  progForm_->Finish();
}

void ObjectFileOps::DelObjItemClick() {
  const auto selector = pages_.SelectedDescriptor();
  if (!selector) return;
  const QString question = QString::fromStdString(DeleteQuestion(*selector));
  // Closing the box in any way other than Yes keeps the object.
  if (QMessageBox::question(&form_, "Confirm", question, QMessageBox::Yes | QMessageBox::No) !=
      QMessageBox::Yes) {
    return;
  }
  TargetLink& link = channel_.link();
  // Held until the handler returns, so the link still counts as busy during the refresh at the
  // end.
  const LinkBusy busy(link);
  // The main timer keeps running: the delete is a single exchange.
  if (const LinkStatus deleted = channel_.DeleteObject(link.route(), *selector)) {
    form_.ConsoleLine(DeletedLine(*selector));
  } else {
    form_.ConsoleLine("Object " + Hex(*selector, 6) + " not deleted: " + deleted.error().Describe());
  }
  // Whatever the outcome, the pages show the target's real state.
  pages_.PTree()->clear();
  // The tree is emptied whichever page is visible, since it may still hold nodes of the deleted
  // object, while only the visible page is read again at once.
  form_.RefreshVisiblePage();
}

}  // namespace veltrane
