// TMainForm's part of Veltrane.ini: read when the window is made, written
// when it closes, and named in the About box.

#include <QAction>
#include <QFile>

#include "app/About.h"
#include "app/qt/ConsolePane.h"
#include "app/qt/Main.h"
#include "app/qt/ToolWindows.h"
#include "common/Version.h"
#include "common/qt/WindowLayout.h"
#include "link/SettingsLocation.h"

namespace veltrane {

namespace {

// The main window's bounds per screen size, beside the described "Position".
const std::string kLayoutKey = "TMainForm";

}  // namespace

void TMainForm::ReadSettings() {
  IniFile file(settingsFiles_.read);
  const FileRead read = file.Load();
  settingsRead_ = read.ok();
  if (!settingsRead_) {
    console_->Line("Settings file " + settingsFiles_.read + " could not be read: " + read.Reason() +
                   "; the settings will not be saved");
  }
  resize(kDesignedPosition.width, kDesignedPosition.height);
  move(kDesignedPosition.left, kDesignedPosition.top);
  settings_ = ReadMainSettings(file, kDesignedPosition);
  ApplyFirstStart(file, settings_, isaDir_.toStdString());
  TargetLink& link = session_->link();
  link.SetDeviceSerial(settings_.device);
  Action(MenuId::kBinaryTransfer)->setChecked(settings_.rawData);
  session_->SetRefreshInterval(settings_.refreshInterval);
  session_->SetBlockSize(settings_.blockSize);
  UpdateCaptions();
  const WindowPosition& position = settings_.position;
  // "Position" holds the place last saved on any screen; the layout section
  // holds the one saved on a screen of today's size, which wins. The window
  // opens on a screen there is.
  const std::vector<int> sized = ReadLayoutValues(file, ScreenLayoutKey(kLayoutKey, ScreenSize()), 4);
  const QRect bounds = sized.empty() ? QRect(position.left, position.top, position.width, position.height)
                                     : QRect(sized[0], sized[1], sized[2], sized[3]);
  move(bounds.topLeft());
  resize(bounds.size());
  FitOnItsScreen(*this);
  if (position.maximized) setWindowState(windowState() | Qt::WindowMaximized);
  RestoreSplitters(file, *this);
  windows_.RestoreLayout(file);
  console_->ReadSettings(file);
  windows_.UseBreakpointPassLimit(ReadBreakpointPassLimit(file));
  dialogFolder_.SetPath(QFile::decodeName(QByteArray::fromStdString(ReadDialogFolder(file))));
}

void TMainForm::WriteSettings() {
  if (!settingsRead_) return;
  IniFile file(settingsFiles_.write);
  if (!LoadForWriting(file, settingsFiles_).ok()) return;
  settings_.device = session_->link().deviceSerial();
  settings_.rawData = Action(MenuId::kBinaryTransfer)->isChecked();
  settings_.refreshInterval = session_->refreshInterval();
  settings_.blockSize = session_->blockSize();
  // A maximized window keeps its normal bounds for the next start.
  const bool maximized = isMaximized();
  const QRect bounds = maximized ? normalGeometry() : QRect(pos(), size());
  settings_.position = {bounds.left(), bounds.top(), bounds.width(), bounds.height(), maximized};
  WriteMainSettings(file, settings_);
  WriteScreenLayout(file, kLayoutKey, ScreenSize(),
                    {bounds.left(), bounds.top(), bounds.width(), bounds.height()});
  console_->WriteSettings(file);
  WriteDialogFolder(file, QFile::encodeName(dialogFolder_.path()).toStdString());
  SaveSplitters(file, *this);
  windows_.SaveLayout(file);
  file.Save();
}

void TMainForm::AboutItemClick() {
  const AboutFacts facts{VersionLine("Veltrane"), qVersion(), SettingsFilesText(settingsFiles_),
                         console_->logSettings()};
  boxes_.message("About Veltrane", QString::fromStdString(AboutText(facts)));
}

}  // namespace veltrane
