// veltrane: the main window over the simulated target, the network and the
// real serial ports.
#include <QApplication>
#include <cstdio>

#include "app/qt/AppPaths.h"
#include "app/qt/Main.h"
#include "app/qt/ToolWindows.h"
#include "common/Version.h"
#include "link/Channel.h"
#include "session/qt/DeviceBridges.h"

namespace {

constexpr const char* kUsage =
    "usage: veltrane [--help] [--version] [Qt options]\n"
    "Inspects and debugs the target through its command monitor. The device is\n"
    "chosen in Settings > USB Device...: a USB bridge's serial number, a port's\n"
    "path (/dev/ttyUSB0), tcp://HOST:PORT for a port served by ser2net, or\n"
    "VELTRANE-SIM for the simulated target.\n"
    "  --help     show this text\n"
    "  --version  show the version\n";

}  // namespace

int main(int argc, char** argv) {
  // Answered before Qt starts, so they work without a display.
  switch (veltrane::FindStandardOption(argc, argv)) {
    case veltrane::StandardOption::kHelp:
      std::fputs(kUsage, stdout);
      return 0;
    case veltrane::StandardOption::kVersion:
      std::printf("%s\n", veltrane::VersionLine("veltrane").c_str());
      return 0;
    case veltrane::StandardOption::kNone:
      break;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName("Veltrane");
  QApplication::setApplicationVersion(veltrane::VersionNumber());
  QApplication::setDesktopFileName("veltrane");

  // The simulated target answers at the wire's pace, so the tool behaves as it
  // would on hardware; it is listed first, the network and serial ports after it.
  // The main timer retries opens; a network connection goes on between its ticks.
  veltrane::DeviceBridges devices(veltrane::PacedSimOptions(), veltrane::TcpBridge::kInBackground);

  veltrane::TargetLink link;
  link.SetBridge(&devices.bridge());
  veltrane::Channel channel(link);

  veltrane::ToolWindows windows(channel);
  veltrane::TMainForm mainForm(channel, windows, {}, veltrane::ShippedIsaDir());
  mainForm.show();
  return QApplication::exec();
}
