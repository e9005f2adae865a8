#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>
#include <functional>

namespace veltrane::test {

// The one QApplication of a test program (offscreen platform under ctest).
inline QApplication& TestApp() {
  static int argc = 1;
  static char name[] = "veltrane-tests";
  static char* argv[] = {name, nullptr};
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

// A base for fixtures whose members are widgets: the application exists
// before any of them is built.
struct WithApp {
  WithApp() { TestApp(); }
};

// Runs the event loop until `done` holds or `ms` have passed.
inline bool WaitUntil(const std::function<bool()>& done, int ms = 5000) {
  QElapsedTimer timer;
  timer.start();
  while (!done()) {
    if (timer.elapsed() > ms) return false;
    QApplication::processEvents(QEventLoop::AllEvents, 20);
    QTest::qSleep(5);
  }
  return true;
}

// The child widget, action or timer of `root` with this object name; a test
// failure (and null) when it has none.
template <typename T>
T* Find(const QObject& root, const char* name) {
  T* child = root.findChild<T*>(name);
  if (child == nullptr) ADD_FAILURE() << "no " << name;
  return child;
}

}  // namespace veltrane::test
