// veltrane: the main window over the simulated target and the real serial ports.
#include <QApplication>

#include "app/qt/Main.h"
#include "app/qt/ToolWindows.h"
#include "link/Channel.h"
#include "link/qt/DeviceBridges.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Veltrane");

  // The simulated target answers at the wire's pace, so the tool behaves as it
  // would on hardware; it is listed first, the serial ports after it.
  veltrane::DeviceBridges bridges(veltrane::PacedSimOptions());

  veltrane::TargetLink link;
  link.SetBridge(&bridges.bridge());
  veltrane::Channel channel(link);

  veltrane::ToolWindows windows(channel);
  veltrane::TMainForm mainForm(channel, windows);
  mainForm.show();
  return QApplication::exec();
}
