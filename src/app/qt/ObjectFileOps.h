#pragma once

#include <QString>
#include <cstdint>
#include <optional>

class QFileDialog;

namespace veltrane {

class Channel;
class MainPages;
class TBlockDlg;
class TMainForm;
class TObjDlg;
class TProgForm;

// The main window's operations between objects and files: load a file into a
// new object, save an object or a block of physical memory to a file, delete
// an object. It owns their dialogs, created once with the main window as
// their parent, and connects the main menu's items and the popups' twins.
class ObjectFileOps final {
 public:
  ObjectFileOps(TMainForm& form, MainPages& pages, Channel& channel);
  ~ObjectFileOps();

  void LoadfileItemClick();
  // From DTGrid's selected row (main menu and DTPopup).
  void SaveObjectItemClick();
  // From PTree's selected process, PSO or object node (ProcPopup).
  void SaveobjecttofileClick();
  void SaveBlockItemClick();
  // From DTGrid's selected row (main menu and DTPopup).
  void DelObjItemClick();

 private:
  std::optional<QString> OpenFileName();
  std::optional<QString> SaveFileName();
  void SaveObjectToFile(uint32_t selector);
  void Report(const std::string& line);

  TMainForm& form_;
  MainPages& pages_;
  Channel& channel_;
  QFileDialog* opnDlg_ = nullptr;
  QFileDialog* saveDlg_ = nullptr;
  TObjDlg* objDlg_ = nullptr;
  TBlockDlg* blockDlg_ = nullptr;
  TProgForm* progForm_ = nullptr;
};

}  // namespace veltrane
