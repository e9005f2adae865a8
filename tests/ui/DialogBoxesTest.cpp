#include <gtest/gtest.h>

#include <QInputDialog>
#include <QTimer>

#include "common/qt/DialogBoxes.h"
#include "ui/QtTestApp.h"

namespace veltrane {
namespace {

// The caption of an input box shows whole in its title bar, however short
// its prompt: the box is wider than the caption and the title bar's icon
// and buttons beside it.
TEST(DialogBoxes, AnInputBoxIsWideEnoughForItsCaption) {
  test::TestApp();
  QWidget window;
  const DialogBoxes boxes = WindowBoxes(&window);
  for (const QString& caption :
       {QString("Run process with parameter"), QString("Pass parameter to process")}) {
    int width = 0;
    QString title;
    QTimer::singleShot(0, [&] {
      auto* dialog = qobject_cast<QInputDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      width = dialog->width();
      title = dialog->windowTitle();
      dialog->setTextValue("1F");
      dialog->accept();
    });
    EXPECT_EQ(boxes.input(caption, "Hex:", ""), std::optional<QString>("1F"));
    EXPECT_EQ(title, caption);
    const int captionWidth =
        QFontMetrics(QApplication::font("QWorkspaceTitleBar")).horizontalAdvance(caption);
    EXPECT_GE(width, captionWidth + 100) << caption.toStdString() << ": " << width << " pixels";
  }
}

}  // namespace
}  // namespace veltrane
