#include "common/qt/ListClick.h"

#include <QEvent>
#include <QListWidget>
#include <memory>

namespace veltrane {

namespace {

// Remembers whether the selection moved since the last mouse press, so the
// click that ends that press does not fire a second time.
class PressWatch final : public QObject {
 public:
  using QObject::QObject;
  bool movedSincePress = false;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::MouseButtonPress) movedSincePress = false;
    return QObject::eventFilter(watched, event);
  }
};

}  // namespace

void OnListClick(QListWidget* list, std::function<void(int row)> click) {
  auto* watch = new PressWatch(list);
  list->viewport()->installEventFilter(watch);
  auto shared = std::make_shared<std::function<void(int)>>(std::move(click));
  QObject::connect(list, &QListWidget::currentRowChanged, watch, [watch, shared](int row) {
    watch->movedSincePress = true;
    if (row >= 0) (*shared)(row);
  });
  QObject::connect(list, &QListWidget::itemClicked, watch, [watch, list, shared](QListWidgetItem* item) {
    if (!watch->movedSincePress) (*shared)(list->row(item));
    watch->movedSincePress = false;
  });
}

}  // namespace veltrane
