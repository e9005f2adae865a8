// One suite of link behaviour run against every bridge backend: the simulated
// target in process, the serial port backend talking to veltrane-target over
// a pseudo-terminal, and the network backend reaching that pseudo-terminal
// through a real ser2net. All are paced like the wire, so times are real.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "SimBridge.h"
#include "e2e/Ser2NetProcess.h"
#include "e2e/TargetProcess.h"
#include "link/Channel.h"
#include "link/HexText.h"
#include "link/qt/SerialBridge.h"
#include "link/qt/TcpBridge.h"
#include "ui/QtTestApp.h"

namespace veltrane {
namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds, rounded down. The steady clock keeps the measurement free of changes to the
// system time.
int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Owns a bridge and whatever stands at its far end, so that one suite can open, use and cut off
// any of them in the same way.
class LinkBackend {
 public:
  virtual ~LinkBackend() = default;
  virtual Bridge& bridge() = 0;
  virtual std::string device() const = 0;  // what Open takes
  virtual void Unplug() = 0;
};

class SimBackend final : public LinkBackend {
 public:
  SimBackend() : sim_(SimBridgeOptions{.paced = true}) {}
  Bridge& bridge() override { return sim_; }
  std::string device() const override { return kSimSerial; }
  void Unplug() override { sim_.Unplug(); }

 private:
  SimBridge sim_;
};

class PtyBackend final : public LinkBackend {
 public:
  // Paced so that bytes take as long as on the wire; the timing tests below rely on it.
  PtyBackend() : target_({"--paced"}) {}
  Bridge& bridge() override { return serial_; }
  std::string device() const override { return target_.path(); }
  void Unplug() override { target_.Kill(); }

 private:
  test::TargetProcess target_;
  SerialBridge serial_;
};

class Ser2NetBackend final : public LinkBackend {
 public:
  Ser2NetBackend() : target_({"--paced"}), ser2net_(target_.path()) {}
  Bridge& bridge() override { return tcp_; }
  std::string device() const override { return ser2net_.device(); }
  // Cuts the connection in the middle: the target behind the pseudo-terminal is left running.
  void Unplug() override { ser2net_.Stop(); }

 private:
  // Declared first because ser2net_ is started with its path. Destruction runs the other way, so
  // the bridge and ser2net go before the target they reach.
  test::TargetProcess target_;
  test::Ser2NetProcess ser2net_;
  TcpBridge tcp_;
};

struct BackendKind {
  const char* name;
  // A factory rather than a finished backend, so that the helper processes start when a test needs
  // them and not when the suite is registered.
  std::function<std::unique_ptr<LinkBackend>()> make;
  bool needsSer2Net = false;
};
// Found by gtest through its name, so that failure messages show the backend's name instead of the
// raw bytes of the struct.
void PrintTo(const BackendKind& kind, std::ostream* os) { *os << kind.name; }

// The whole CL reply: its 23-byte header, then as many bytes as the header counts.
size_t CoreListReplyLength(const uint8_t* reply) {
  // The count is 16 hex digits from byte 5 on. A count ending in 2A, with zeros before it, gives
  // 23 + 42 = 65. The caller must have received the header before calling this.
  return 23 + ParseHex(std::string_view(reinterpret_cast<const char*>(reply) + 5, 16));
}

class BridgeContract : public ::testing::TestWithParam<BackendKind> {
 protected:
  void SetUp() override {
    test::TestApp();
    // The skip leaves SetUp before a backend is made, so `backend` stays null and the test body
    // does not run.
    if (GetParam().needsSer2Net && !test::Ser2NetProcess::Installed())
      GTEST_SKIP() << "ser2net is not installed (scripts/setup installs it)";
    backend = GetParam().make();
    ASSERT_FALSE(backend->device().empty());
    Bridge& b = backend->bridge();
    ASSERT_TRUE(b.Open(backend->device()));
    b.SetBaudRate(kBaudRate);
    b.SetDataCharacteristics(8, 0, 0);
    b.SetTimeouts(kReadTimeoutMs, kWriteTimeoutMs);
    // The link is handed a bridge that is already open and has its speed, format and timeouts set.
    link.UseOpenBridge(b);
  }

  void TearDown() override {
    // gtest runs TearDown after a skipped or failed SetUp too, when there may be no backend to
    // close.
    if (backend) backend->bridge().Close();
  }

  // Waits until the queue has held still for a while; returns its count.
  uint32_t SettledQueue() {
    uint32_t last = 0, waiting = 0;
    auto still = Clock::now();
    // Polls about every 10 ms, and each change of the count starts the 300 ms again. A reply that
    // takes longer than that to begin would be reported as 0.
    while (MsSince(still) < 300) {
      EXPECT_TRUE(backend->bridge().QueueStatus(waiting));
      if (waiting != last) {
        last = waiting;
        still = Clock::now();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return last;
  }

  // Declared before the link and the channel, so it is destroyed after them and the bridge
  // outlives both of its users.
  std::unique_ptr<LinkBackend> backend;
  TargetLink link;
  std::unique_ptr<Channel> channel = std::make_unique<Channel>(link);
};

TEST_P(BridgeContract, ExchangesFollowTheMonitorsReplyLengths) {
  const auto cores = channel->ListCores();
  ASSERT_TRUE(cores.has_value());
  EXPECT_EQ(*cores, (std::vector<std::string>{"01", "02", "03", "04"}));
  const auto status = channel->GetStatus(Route::Attached());
  ASSERT_TRUE(status.has_value());
  EXPECT_NE(status->find("Core 01"), std::string::npos) << *status;
  // Same command, other route: the answer has to come from core 03, while the attached route above
  // answers as core 01.
  const auto routed = channel->GetStatus(Route::ToCore("03"));
  ASSERT_TRUE(routed.has_value());
  EXPECT_NE(routed->find("Core 03"), std::string::npos) << *routed;
}

TEST_P(BridgeContract, ShortReadEndsAboutTheReadTimeoutAfterTheLastByte) {
  Bridge& b = backend->bridge();
  // Written straight to the bridge, without the link, so that the read below is the bridge's own
  // behaviour.
  b.Write(std::string("CL \r"));
  uint8_t reply[200] = {};
  const auto start = Clock::now();
  // Asks for 200 bytes, more than the reply has, so only the timeout can end the read.
  const size_t got = b.Read(reply, sizeof reply);
  const int64_t ms = MsSince(start);
  ASSERT_GT(got, 23u);
  EXPECT_EQ(got, CoreListReplyLength(reply));
  // The lower bound leaves 10 ms for timer rounding. The upper one leaves room for the reply's own
  // time on the wire, since the clock starts before the first byte arrives.
  EXPECT_GE(ms, kReadTimeoutMs - 10);
  EXPECT_LT(ms, kReadTimeoutMs + 400);
}

TEST_P(BridgeContract, LongReplyStillFlowingIsReadToItsEnd) {
  // 32768 bytes as text are about 102,000 characters: over a second on the
  // wire, five times the read timeout.
  std::vector<uint8_t> block(kMaxBlockSize);
  const auto start = Clock::now();
  EXPECT_TRUE(channel->ReadPhysical(Route::Attached(), 0x00100000, kMaxBlockSize, block.data()));
  EXPECT_GT(MsSince(start), 4 * kReadTimeoutMs) << "the reply did not flow longer than the timeout";
  std::vector<uint8_t> head(16);
  // A second, short exchange shows that the long reply was taken in completely: bytes left behind
  // would be read as the start of this answer.
  ASSERT_TRUE(channel->ReadPhysical(Route::Attached(), 0x00100000, 16, head.data()));
  EXPECT_TRUE(std::equal(head.begin(), head.end(), block.begin()));
}

TEST_P(BridgeContract, QueueStatusCountsWhatWaits) {
  Bridge& b = backend->bridge();
  // Starts at 99 so that a call that succeeds without storing a count is noticed.
  uint32_t waiting = 99;
  ASSERT_TRUE(b.QueueStatus(waiting));
  EXPECT_EQ(waiting, 0u) << "input is cleared at open";
  b.Write(std::string("CL \r"));
  const uint32_t queued = SettledQueue();
  ASSERT_GT(queued, 23u);
  std::vector<uint8_t> reply(queued);
  // The clock starts after the whole reply has arrived, so what is measured is the read alone.
  // Asking for exactly the queued count must return without waiting for more.
  const auto start = Clock::now();
  EXPECT_EQ(b.Read(reply.data(), queued), queued);
  EXPECT_EQ(queued, CoreListReplyLength(reply.data())) << "the whole reply was counted";
  EXPECT_LT(MsSince(start), kReadTimeoutMs) << "what waits is read without a timeout";
  ASSERT_TRUE(b.QueueStatus(waiting));
  EXPECT_EQ(waiting, 0u);
}

TEST_P(BridgeContract, UnplugMakesModemStatusAndEveryCallFail) {
  Bridge& b = backend->bridge();
  EXPECT_TRUE(b.ModemStatus());
  backend->Unplug();
  // A real connection may take a moment to notice the loss, so the status is polled for up to 2
  // seconds. The calls after it must fail at the first try.
  EXPECT_TRUE(test::WaitUntil([&] { return !b.ModemStatus(); }, 2000));
  uint32_t waiting = 0;
  EXPECT_FALSE(b.QueueStatus(waiting));
  uint8_t byte = 0;
  EXPECT_EQ(b.Read(&byte, 1), 0u);
  EXPECT_FALSE(channel->ListCores().has_value());
}

// The names become part of the test names, so they must be unique and free of spaces and
// punctuation. Only the last backend sets needsSer2Net and can be skipped.
INSTANTIATE_TEST_SUITE_P(
    Backends, BridgeContract,
    ::testing::Values(BackendKind{"SimBridge", [] { return std::make_unique<SimBackend>(); }},
                      BackendKind{"SerialBridgeOnPty", [] { return std::make_unique<PtyBackend>(); }},
                      BackendKind{"TcpBridgeThroughSer2Net",
                                  [] { return std::make_unique<Ser2NetBackend>(); }, true}),
    [](const auto& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace veltrane
