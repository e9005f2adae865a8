#pragma once

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <string>

namespace veltrane::test {

// A real ser2net serving one serial device (a veltrane-target pty) on a
// loopback port through a raw tcp accepter, with its own configuration file
// in a temporary folder. Stop() and Start() pull and put back the network
// side while the target keeps running.
class Ser2NetProcess {
 public:
  static QString Executable() {
    return QStandardPaths::findExecutable("ser2net", {"/usr/sbin", "/usr/local/sbin", "/usr/bin"});
  }
  static bool Installed() { return !Executable().isEmpty(); }

  explicit Ser2NetProcess(const std::string& devicePath) : port_(FreeLoopbackPort()) {
    config_ = dir_.filePath("ser2net.yaml");
    QFile file(config_);
    if (!file.open(QIODevice::WriteOnly)) return;
    // "local": a pseudo-terminal has no modem lines to watch.
    file.write(QString("connection: &veltrane\n"
                       "  accepter: tcp(nodelay),127.0.0.1,%1\n"
                       "  connector: serialdev,%2,921600n81,local\n"
                       "  options:\n"
                       "    kickolduser: true\n"
                       "    chardelay: false\n")
                   .arg(port_)
                   .arg(QString::fromStdString(devicePath))
                   .toUtf8());
    file.close();
    Start();
  }
  ~Ser2NetProcess() { Stop(); }
  Ser2NetProcess(const Ser2NetProcess&) = delete;
  Ser2NetProcess& operator=(const Ser2NetProcess&) = delete;

  // The device name the tool opens; empty when ser2net did not start.
  std::string device() const {
    return listening_ ? "tcp://127.0.0.1:" + std::to_string(port_) : std::string();
  }
  quint16 port() const { return port_; }

  // Starts ser2net and waits until its port accepts.
  bool Start() {
    if (process_.state() != QProcess::NotRunning) return listening_;
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start(Executable(), {"-n", "-c", config_, "-P", dir_.filePath("ser2net.pid")});
    listening_ = process_.waitForStarted(5000) && WaitForPort();
    pid_ = process_.processId();
    return listening_;
  }

  // Ends ser2net at once: every connection through it closes.
  void Stop() {
    listening_ = false;
    if (process_.state() == QProcess::NotRunning) return;
    process_.kill();
    process_.waitForFinished(5000);
  }

  // Ends ser2net from another thread (while the test's own thread waits on
  // a transfer); Stop() on the test's thread reaps it afterwards.
  void KillFromAnyThread() const {
    if (pid_ > 0) ::kill(static_cast<pid_t>(pid_), SIGKILL);
  }

  QString output() { return QString::fromLocal8Bit(process_.readAll()); }

 private:
  static quint16 FreeLoopbackPort() {
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0)) return 0;
    return probe.serverPort();
  }

  // Connecting makes ser2net open the device; the probe closes at once, and
  // ser2net closes the device again until the tool connects.
  bool WaitForPort() {
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 5000 && process_.state() == QProcess::Running) {
      QTcpSocket probe;
      probe.connectToHost(QHostAddress::LocalHost, port_);
      if (probe.waitForConnected(200)) {
        probe.abort();
        return true;
      }
      QThread::msleep(20);
    }
    return false;
  }

  QTemporaryDir dir_;
  QString config_;
  quint16 port_;
  QProcess process_;
  bool listening_ = false;
  qint64 pid_ = 0;
};

}  // namespace veltrane::test
