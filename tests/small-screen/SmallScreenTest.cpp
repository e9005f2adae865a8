// The tool's windows on a 1024x700 screen, smaller than several of them were
// designed for (this program's offscreen platform has only that screen).

#include <gtest/gtest.h>

#include <QScreen>
#include <QStatusBar>
#include <QTemporaryDir>
#include <fstream>
#include <map>

#include "SimBridge.h"
#include "app/qt/Main.h"
#include "app/qt/ToolWindows.h"
#include "debug/qt/Debug.h"
#include "ui/QtTestApp.h"

namespace veltrane {
namespace {

class SmallScreenTest : public ::testing::Test, protected test::WithApp {
 protected:
  // The link keeps a pointer to the simulator, so sim is declared before link and is destroyed
  // after it.
  SmallScreenTest() { link.SetBridge(&sim); }

  // One run of the tool: its windows, the main window shown.
  struct Run {
    // The form is built on the tool windows, so windows is declared first and outlives it. Events
    // are processed so that the geometry has settled before a test reads it.
    Run(Channel& channel, const QString& settings) : windows(channel), form(channel, windows, settings) {
      form.show();
      QApplication::processEvents();
    }
    // Closing the form while the tool windows still exist ends the run as a user would. Tests that
    // compare two runs let the first Run go out of scope before they read the settings.
    ~Run() { form.close(); }
    // Searches the top-level widgets of the whole application, so two live runs would make a name
    // ambiguous. A miss is recorded but does not stop the test, hence the ASSERT_NE in the
    // callers.
    static QWidget* Window(const char* name) {
      for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->objectName() == name) return window;
      }
      ADD_FAILURE() << "no " << name;
      return nullptr;
    }
    ToolWindows windows;
    TMainForm form;
  };

  static QRect Screen() { return QGuiApplication::primaryScreen()->availableGeometry(); }
  static std::string Text(const QRect& r) {
    return std::to_string(r.x()) + "," + std::to_string(r.y()) + " " + std::to_string(r.width()) + "x" +
           std::to_string(r.height());
  }
  QString settingsPath() const { return dir.filePath("Veltrane.ini"); }

  QTemporaryDir dir;
  SimBridge sim;
  TargetLink link;
  Channel channel{link};
};

TEST_F(SmallScreenTest, EveryWindowOpensWhollyOnTheScreenFrameIncluded) {
  ASSERT_EQ(Screen(), QRect(0, 0, 1024, 700)) << "the platform's screen is not the configured one";
  Run run(channel, settingsPath());
  EXPECT_TRUE(Screen().contains(run.form.frameGeometry())) << Text(run.form.frameGeometry());
  for (const char* name : {"DebugForm", "PSOForm", "ObjForm", "PMonForm"}) {
    QWidget* window = Run::Window(name);
    ASSERT_NE(window, nullptr);
    window->show();
    QApplication::processEvents();
    EXPECT_TRUE(Screen().contains(window->frameGeometry()))
        << name << " at " << Text(window->frameGeometry());
    // With no frame around the window, the check above would say nothing about title bar and
    // borders.
    EXPECT_NE(window->frameGeometry(), window->geometry()) << name << ": the frame is counted";
    window->close();
  }
}

TEST_F(SmallScreenTest, TheMainWindowSavedOnALargerScreenShowsItsStatusBar) {
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // the run reads it. The saved size of 1500x950 exceeds the screen in both directions.
  std::ofstream(settingsPath().toStdString())
      << "[Position]\nLeft=200\nTop=120\nWidth=1500\nHeight=950\nMaximized=0\n";
  Run run(channel, settingsPath());
  EXPECT_TRUE(Screen().contains(run.form.frameGeometry())) << Text(run.form.frameGeometry());
  const QStatusBar* bar = run.form.statusBar();
  // The bar's own position is relative to its parent, so it is mapped to screen coordinates before
  // the comparison.
  const QRect barOnScreen(bar->mapToGlobal(QPoint(0, 0)), bar->size());
  EXPECT_TRUE(Screen().contains(barOnScreen)) << "status bar at " << Text(barOnScreen);
}

TEST_F(SmallScreenTest, ARunHereKeepsItsLayoutApartFromTheLargeScreens) {
  // As a run on a large screen left it.
  const std::string large = "300,150,1360,780";
  std::ofstream(settingsPath().toStdString()) << "[Window layout]\nPSOForm=" << large << "\n";
  QRect moved;
  {
    Run run(channel, settingsPath());
    QWidget* pso = Run::Window("PSOForm");
    ASSERT_NE(pso, nullptr);
    pso->show();
    QApplication::processEvents();
    EXPECT_TRUE(Screen().contains(pso->frameGeometry()))
        << "restored and fitted: " << Text(pso->frameGeometry());
    pso->move(10, 20);
    pso->resize(900, 600);
    // pos() includes the frame and size() does not, the same pair that move() and resize() take.
    // At 10,20 with 900x600 the window fits this screen, so nothing has to be adjusted when it
    // returns.
    moved = QRect(pso->pos(), pso->size());
  }
  IniFile file(settingsPath().toStdString());
  file.Load();
  EXPECT_EQ(file.GetText("Window layout", "PSOForm", ""), large) << "the large screen's layout was replaced";

  Run again(channel, settingsPath());
  QWidget* pso = Run::Window("PSOForm");
  ASSERT_NE(pso, nullptr);
  EXPECT_EQ(QRect(pso->pos(), pso->size()), moved) << "this screen's own layout comes back";
}

// However a window was closed (the debugger by its last session, the others
// by an unplug, which closes what is shown), it opens where it was.
TEST_F(SmallScreenTest, EveryWindowComesBackWhereItWasAfterARestart) {
  const char* names[] = {"DebugForm", "ObjForm", "PSOForm", "PMonForm"};
  std::map<std::string, QRect> places;
  {
    Run run(channel, settingsPath());
    int shift = 0;
    for (const char* name : names) {
      QWidget* window = Run::Window(name);
      ASSERT_NE(window, nullptr);
      window->show();
      QApplication::processEvents();
      // The shift grows by 10 for each window, giving 20,30 then 30,40 and so on, so a layout
      // restored to the wrong window would be noticed.
      window->move(20 + shift, 30 + shift);
      window->resize(window->width() - 100, window->height() - 50 - shift);
      // The place is read back from the window and not computed, so a size the window itself
      // limits is still compared correctly.
      places[name] = QRect(window->pos(), window->size());
      shift += 10;
    }
    run.windows.Debugger().CloseAll();
    run.windows.CloseAll();
    QApplication::processEvents();
  }
  Run again(channel, settingsPath());
  for (const char* name : names) {
    const QWidget* window = Run::Window(name);
    ASSERT_NE(window, nullptr);
    // The windows are not shown in this second run, so their places must be restored before any
    // show(). Comparing as text makes a failure readable.
    EXPECT_EQ(Text(QRect(window->pos(), window->size())), Text(places[name])) << name;
  }
}

}  // namespace
}  // namespace veltrane
