// TMainForm's part of Veltrane.ini: read when the window is made, written
// when it closes, and named in the About box.

#include <QAction>
#include <QDir>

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
  IniFile file(settingsPath_.toStdString());
  file.Load();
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
}

void TMainForm::WriteSettings() {
  IniFile file(settingsPath_.toStdString());
  file.Load();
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
  SaveSplitters(file, *this);
  windows_.SaveLayout(file);
  file.Save();
}

void TMainForm::AboutItemClick() {
  const AboutFacts facts{VersionLine("Veltrane"), qVersion(),
                         QDir::toNativeSeparators(settingsPath_).toStdString(), console_->logSettings()};
  boxes_.message("About Veltrane", QString::fromStdString(AboutText(facts)));
}

}  // namespace veltrane
