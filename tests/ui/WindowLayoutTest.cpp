/*
 * Runs the tool's windows on a simulated bridge and checks that places, sizes and splitter sizes
 * survive a restart through a settings file in a temporary directory. A Run stands for one start
 * of the tool; the fixture's bridge, link, channel and directory outlive it, so two Runs in a row
 * share the file. One test arranges the windows, ends its Run, inspects the file and starts again;
 * the other writes the file by hand with unusable positions and starts once.
 */
#include <gtest/gtest.h>

#include <QScreen>
#include <QSplitter>
#include <QTemporaryDir>
#include <fstream>

#include "SimBridge.h"
#include "app/qt/Main.h"
#include "app/qt/ToolWindows.h"
#include "common/qt/WindowLayout.h"
#include "ui/QtTestApp.h"

namespace veltrane {
namespace {

// Windows' places and sizes kept in Veltrane.ini from one run to the next.
class WindowLayoutTest : public ::testing::Test, protected test::WithApp {
 protected:
  WindowLayoutTest() { link.SetBridge(&sim); }

  // One run of the tool: its windows, the main window shown.
  struct Run {
    // The form is built from windows, so windows must stay declared first: it is then constructed
    // earlier and destroyed later.
    Run(Channel& channel, const QString& settings) : windows(channel), form(channel, windows, settings) {
      form.show();
      QApplication::processEvents();
    }
    QWidget* PsoForm() const {
      // The search covers the whole process, so a Run must be gone before the next one looks for
      // its viewer. ADD_FAILURE serves here because the ASSERT macros cannot be used in a function
      // that returns a value.
      for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window->objectName() == "PSOForm") return window;
      }
      ADD_FAILURE() << "no PSO viewer";
      return nullptr;
    }
    ToolWindows windows;
    TMainForm form;
  };

  QString settingsPath() const { return dir.filePath("Veltrane.ini"); }
  static bool OnScreen(const QWidget& window) {
    // The whole rectangle must fit, so a window hanging partly over an edge fails.
    return QGuiApplication::primaryScreen()->availableGeometry().contains(QRect(window.pos(), window.size()));
  }

  QTemporaryDir dir;
  SimBridge sim;
  TargetLink link;
  Channel channel{link};
};

TEST_F(WindowLayoutTest, SizesAndSplittersOfEveryKeptWindowComeBackAtTheNextStart) {
  QList<int> mainSizes, procSizes, psoSizes;
  {
    Run run(channel, settingsPath());
    run.form.move(20, 30);
    run.form.resize(700, 520);
    auto* splitter = test::Find<QSplitter>(run.form, "Splitter1");
    splitter->setSizes({300, 190});
    auto* proc = test::Find<QSplitter>(run.form, "ProcSplitter");
    proc->setSizes({250, 400});
    QWidget* pso = run.PsoForm();
    pso->show();
    pso->move(60, 40);
    pso->resize(640, 500);
    auto* psoSplitter = test::Find<QSplitter>(*pso, "PSOSplitter");
    psoSplitter->setSizes({150, 200, 100});
    QApplication::processEvents();
    // QSplitter fits requested sizes to the space it has, so the second run is compared with the
    // sizes after layout, not with the numbers given to setSizes.
    mainSizes = splitter->sizes();
    procSizes = proc->sizes();
    psoSizes = psoSplitter->sizes();
    run.form.close();
  }
  IniFile file(settingsPath().toStdString());
  file.Load();
  const std::string screen = ScreenSize();
  EXPECT_EQ(file.GetText("Window layout", ScreenLayoutKey("PSOForm", screen), ""), "60,40,640,500");
  EXPECT_FALSE(file.GetText("Window layout", ScreenLayoutKey("TMainForm.Splitter1", screen), "").empty());
  EXPECT_EQ(file.GetInt("Position", "Width", 0), 700) << "the main window's size stays where it was kept";
  EXPECT_FALSE(file.Has("Position", "TMainForm.Splitter1")) << "the described section holds only its keys";

  Run again(channel, settingsPath());
  EXPECT_EQ(again.form.pos(), QPoint(20, 30));
  EXPECT_EQ(again.form.size(), QSize(700, 520));
  EXPECT_EQ(test::Find<QSplitter>(again.form, "Splitter1")->sizes(), mainSizes);
  EXPECT_EQ(test::Find<QSplitter>(again.form, "ProcSplitter")->sizes(), procSizes);
  QWidget* pso = again.PsoForm();
  EXPECT_FALSE(pso->isVisible()) << "restored, not shown";
  EXPECT_EQ(QRect(pso->pos(), pso->size()), QRect(60, 40, 640, 500));
  // The viewer's splitter is compared only after showing, once its window has been laid out.
  pso->show();
  QApplication::processEvents();
  EXPECT_EQ(test::Find<QSplitter>(*pso, "PSOSplitter")->sizes(), psoSizes);
  pso->close();
  again.form.close();
}

TEST_F(WindowLayoutTest, APositionSavedOffEveryScreenOpensOnAScreen) {
  // The temporary stream closes at the end of this statement, so the text is on disk before Run
  // reads it. Left -5000 plus width 600 ends at -4400, far off the screen, and the splitter's
  // value is no list of sizes, which must not keep the tool from starting.
  std::ofstream(settingsPath().toStdString())
      << "[Position]\nLeft=-5000\nTop=-4000\nWidth=600\nHeight=400\n"
         "Maximized=0\n\n[Window layout]\nPSOForm=90000,90000,500,300\n"
         "TMainForm.Splitter1=oops\n";
  Run run(channel, settingsPath());
  EXPECT_TRUE(OnScreen(run.form)) << run.form.pos().x() << "," << run.form.pos().y();
  EXPECT_EQ(run.form.size(), QSize(600, 400)) << "it fits, so it keeps its size";
  QWidget* pso = run.PsoForm();
  EXPECT_TRUE(OnScreen(*pso)) << pso->pos().x() << "," << pso->pos().y();
  EXPECT_EQ(pso->size(), QSize(500, 300));
  run.form.close();
}

}  // namespace
}  // namespace veltrane
