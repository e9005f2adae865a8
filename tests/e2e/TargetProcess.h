#pragma once

#include <QProcess>
#include <QStringList>
#include <string>

namespace veltrane::test {

// veltrane-target serving the simulated target on a pseudo-terminal. Its
// standard input stays a pipe to this process, so a crashed test never leaves
// a target behind.
class TargetProcess {
 public:
  explicit TargetProcess(const QStringList& arguments = {}) {
    process_.start(VELTRANE_TARGET_PATH, arguments);
    if (!process_.waitForStarted(5000)) return;
    while (!process_.canReadLine() && process_.waitForReadyRead(5000)) {
    }
    path_ = QString::fromLocal8Bit(process_.readLine()).trimmed().toStdString();
  }
  ~TargetProcess() { Kill(); }
  TargetProcess(const TargetProcess&) = delete;
  TargetProcess& operator=(const TargetProcess&) = delete;

  // The pty's slave path, empty when the target did not start.
  const std::string& path() const { return path_; }

  // Pulls the plug: the pty's master closes and the device hangs up.
  void Kill() {
    if (process_.state() == QProcess::NotRunning) return;
    process_.kill();
    process_.waitForFinished(5000);
  }

 private:
  QProcess process_;
  std::string path_;
};

}  // namespace veltrane::test
