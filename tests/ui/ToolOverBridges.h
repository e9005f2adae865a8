#pragma once

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QTemporaryDir>
#include <QTimer>
#include <memory>

#include "SimBridge.h"
#include "app/qt/Main.h"
#include "app/qt/ToolWindows.h"
#include "link/Channel.h"
#include "session/qt/DeviceBridges.h"
#include "ui/QtTestApp.h"

namespace veltrane::test {

// Opens the main menu that holds the item `name` as far as its enabling goes
// and clicks the item when it is enabled; false when it was disabled.
inline bool ClickMenuItem(TMainForm& form, const char* name) {
  auto* action = Find<QAction>(form, name);
  for (QAction* top : form.menuBar()->actions()) {
    if (top->menu() && top->menu()->actions().contains(action)) emit top->menu()->aboutToShow();
  }
  if (!action->isEnabled()) return false;
  action->trigger();
  return true;
}

// The tool composed as the program composes it: the simulated target first
// and the network and serial ports after it in one bridge chain, the link, the tool
// windows and the main window with its settings in a fresh folder (listing
// the descriptions in `isaDir` as a first start does, when given). The main
// timer is stopped, so a test ticks the session itself unless it starts it.
struct ToolOverBridges : WithApp {
  explicit ToolOverBridges(const QString& isaDir = {}) {
    link.SetBridge(&chain);
    form = std::make_unique<TMainForm>(channel, windows, dir.filePath("Veltrane.ini"), isaDir);
    Find<QTimer>(*form, "MainTimer")->stop();
  }

  // Connects to the simulated target as the main timer would: the device
  // opened, then the first exchanges and the core list.
  void ConnectToSim() {
    form->session().link().SetDeviceSerial(kSimSerial);
    form->session().Tick();
    form->session().Tick();
  }

  QTemporaryDir dir;
  SimBridge sim;
  DeviceBridges devices{&sim, TcpBridge::kInBackground};
  TcpBridge& tcp = devices.tcp;
  SerialBridge& serial = devices.serial;
  BridgeChain& chain = devices.chain;
  TargetLink link;
  Channel channel{link};
  ToolWindows windows{channel};
  std::unique_ptr<TMainForm> form;
};

}  // namespace veltrane::test
