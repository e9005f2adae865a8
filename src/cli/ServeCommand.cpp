// serve: one link kept open for a script, which sends the command line's
// commands as JSON lines and reads one JSON line back per request, in order.
// A request runs the very command the shell runs (its parse checks and its
// --json output), so that a command has one meaning wherever it is given.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <thread>

#include "cli/CliCommands.h"
#include "cli/ServeProtocol.h"
#include "common/Cp1251.h"
#include "session/ConsoleText.h"
#include "session/Session.h"

namespace veltrane::cli {

namespace {

struct ServeArguments {
  std::string socket;
};

// Protocol lines to the script: only the main thread writes them.
class ServeOutput {
 public:
  explicit ServeOutput(int fd) : fd_(fd) {}
  // False once the script stopped reading.
  bool Emit(const Json& line) {
    const std::string text = JsonText(line, false) + "\n";
    for (size_t done = 0; done < text.size();) {
      const ssize_t put = write(fd_, text.data() + done, text.size() - done);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return open_ = false;
      done += static_cast<size_t>(put);
    }
    return open_;
  }
  bool open() const { return open_; }

 private:
  int fd_;
  bool open_ = true;
};

// The monitor's unrequested output, as events.
class EventConsole final : public ConsoleView {
 public:
  explicit EventConsole(ServeOutput& out) : out_(out) {}
  void ConsoleAppend(std::string_view text) override {
    const std::string shown = lineBreaks_.Convert(text);
    if (shown.empty()) return;
    last_ = shown.back();
    out_.Emit({{"event", "console"}, {"text", Cp1251ToUtf8(shown)}});
  }
  std::optional<char> ConsoleLastChar() const override { return last_; }
  void ConsoleRemoveLast() override {
    last_.reset();
    out_.Emit({{"event", "console"}, {"text", "\b"}});
  }

 private:
  ServeOutput& out_;
  ConsoleLineBreaks lineBreaks_;
  std::optional<char> last_;
};

// Request lines, read on a thread of their own so that a cancel reaches the
// request that runs while the main thread waits for the target.
class RequestQueue {
 public:
  // The reader keeps its queue alive: after quit it may still be in a read
  // until the program ends.
  static std::shared_ptr<RequestQueue> Start(int fd) {
    auto queue = std::make_shared<RequestQueue>(fd);
    std::thread([queue] { queue->ReadLines(); }).detach();
    return queue;
  }
  explicit RequestQueue(int fd) : fd_(fd) {}

  // The next line, or none when `waitMs` passed; `ended` once input ended
  // and every line was taken.
  std::optional<std::string> Next(int waitMs, bool& ended) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return !lines_.empty() || ended_; });
    ended = lines_.empty() && ended_;
    if (lines_.empty()) return std::nullopt;
    std::string line = std::move(lines_.front());
    lines_.pop_front();
    return line;
  }

  // The request with this id starts; false when a cancel came for it first.
  bool Start(const Json& id) {
    std::lock_guard lock(mutex_);
    running_ = id;
    // Ids a cancel may still name: the requests not yet started.
    if (const auto at = std::find(queued_.begin(), queued_.end(), id); at != queued_.end()) queued_.erase(at);
    const auto at = std::find(cancelled_.begin(), cancelled_.end(), id);
    if (at == cancelled_.end() || id.is_null()) return true;
    cancelled_.erase(at);
    return false;
  }
  void Finish() {
    std::lock_guard lock(mutex_);
    running_.reset();
    ClearInterrupt();
  }

 private:
  void ReadLines() {
    std::string pending;
    char chunk[65536];
    for (;;) {
      const ssize_t got = read(fd_, chunk, sizeof chunk);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      pending.append(chunk, static_cast<size_t>(got));
      for (size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
        Take(pending.substr(0, end));
        pending.erase(0, end + 1);
      }
    }
    if (!pending.empty()) Take(pending);
    std::lock_guard lock(mutex_);
    ended_ = true;
    ready_.notify_all();
  }

  void Take(std::string line) {
    std::lock_guard lock(mutex_);
    if (const auto target = CancelTarget(line)) {
      if (running_ && *running_ == *target) {
        RequestInterrupt();
      } else if (std::find(queued_.begin(), queued_.end(), *target) != queued_.end()) {
        cancelled_.push_back(*target);
      }
    }
    const Json request = Json::parse(line, nullptr, false);
    if (request.is_object() && request.contains("id")) queued_.push_back(request["id"]);
    lines_.push_back(std::move(line));
    ready_.notify_all();
  }

  int fd_;
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::string> lines_;
  bool ended_ = false;
  std::optional<Json> running_;
  std::vector<Json> queued_;
  std::vector<Json> cancelled_;
};

// The script's end of a Unix socket: created with mode 0600 (no other user
// may drive the target), removed when the session ends.
class ServeSocket {
 public:
  explicit ServeSocket(const std::string& path) : path_(path) {
    sockaddr_un address{};
    if (path.empty() || path.size() >= sizeof address.sun_path) {
      throw UsageError("--socket must name a path shorter than " + std::to_string(sizeof address.sun_path) +
                       " bytes");
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listener_ < 0) throw Failure("cannot create socket " + path + ": " + std::strerror(errno));
    // The mode holds from the bind on, before anyone could connect.
    const mode_t mask = umask(0177);
    const int bound = bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int bindError = errno;
    umask(mask);
    if (bound != 0) throw Failure("cannot create socket " + path + ": " + std::strerror(bindError));
    created_ = true;
    if (listen(listener_, 1) != 0)
      throw Failure("cannot listen on socket " + path + ": " + std::strerror(errno));
  }
  ~ServeSocket() {
    if (client_ >= 0) close(client_);
    if (listener_ >= 0) close(listener_);
    if (created_) unlink(path_.c_str());
  }
  ServeSocket(const ServeSocket&) = delete;
  ServeSocket& operator=(const ServeSocket&) = delete;

  // Waits for the script to connect; Ctrl+C ends the wait.
  int Accept() {
    std::cerr << "veltrane-cli: serving on " << path_ << std::endl;
    while (client_ < 0) {
      client_ = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client_ < 0 && errno == EINTR) CheckInterrupt();
      if (client_ < 0 && errno != EINTR) throw Failure("socket " + path_ + ": " + std::strerror(errno));
    }
    return client_;
  }

 private:
  std::string path_;
  int listener_ = -1;
  int client_ = -1;
  bool created_ = false;
};

// console.send: keys for the monitor, as the console sends them.
void SendKeys(CliSession& session, const Json& args) {
  const auto text = args.find("text");
  if (text == args.end() || !text->is_string()) throw UsageError("console.send takes \"text\", a string");
  auto bytes = Utf8ToCp1251(text->get<std::string>());
  if (!bytes) throw UsageError("text must be text the target's code page can hold");
  for (char c : *bytes) {
    if (const LinkStatus sent = session.channel().KeyPress(c == '\n' ? '\r' : c); !sent) {
      Fail("key not sent", sent.error());
    }
  }
}

// One request's answer; `quit` is set by the request that ends the session.
Json Answer(CliSession& session, SessionRequests& own, RequestQueue& requests, const std::string& line,
            bool& quit) {
  Json id = nullptr;
  try {
    const ServeRequest request = ParseRequest(line);
    id = request.id;
    if (!requests.Start(id)) throw Interrupted();
    Json result = nullptr;
    if (request.cmd == "quit") {
      quit = true;
    } else if (request.cmd == "cancel") {
      // Acted on when the line was read; its answer keeps the order.
      if (!request.args.contains("id")) throw UsageError("cancel takes \"id\", the request to cancel");
    } else if (request.cmd == "console.send") {
      SendKeys(session, request.args);
    } else if (SessionRequests::Handles(request.cmd, request.args)) {
      result = own.Run(request.cmd, request.args);
    } else {
      result = RunCommand(session, request.cmd, request.args);
    }
    requests.Finish();
    return {{"id", id}, {"ok", true}, {"result", std::move(result)}};
  } catch (const std::exception& e) {
    // Told while a cancel's interrupt still stands: a wait it cut short fails.
    Json answer = FailureAnswer(id, e);
    requests.Finish();
    return answer;
  }
}

void Serve(CliSession& session, const ServeArguments& a) {
  // A script that stopped reading ends the session, not the program.
  std::signal(SIGPIPE, SIG_IGN);
  Channel& channel = session.channel();
  std::optional<ServeSocket> socket;
  int in = STDIN_FILENO, out = STDOUT_FILENO;
  if (!a.socket.empty()) {
    socket.emplace(a.socket);
    in = out = socket->Accept();
  }
  ServeOutput output(out);
  EventConsole console(output);
  session.SetConsole(&console);
  const std::unique_ptr<CliSession, void (*)(CliSession*)> restore(
      &session, [](CliSession* s) { s->SetConsole(nullptr); });
  const std::shared_ptr<RequestQueue> queue = RequestQueue::Start(in);
  RequestQueue& requests = *queue;
  SessionRequests own(session, [&output](const Json& event) { output.Emit(event); });
  bool up = true;
  for (bool quit = false; !quit && output.open();) {
    bool ended = false;
    const auto line = requests.Next(20, ended);
    if (ended || (!line && InterruptRequested())) break;
    if (line) output.Emit(Answer(session, own, requests, *line, quit));
    session.PassUnrequested();
    if (const bool now = channel.link().bridge()->ModemStatus(); now != up) {
      up = now;
      output.Emit({{"event", "bridge"}, {"state", up ? "back" : "lost"}});
      // The script's sessions end with the bridge; their codes go back now,
      // or once the bridge is back.
      if (const std::string stays = own.CloseAll(); !stays.empty())
        std::cerr << "veltrane-cli: " << stays << "\n";
      continue;
    }
    if (!up) continue;
    try {
      own.Idle();
    } catch (const std::exception& e) {
      // Between requests no answer can carry it; the session goes on.
      std::cerr << "veltrane-cli: " << e.what() << "\n";
    }
  }
  // However the session ends, no breakpoint code stays in the target; a
  // Ctrl+C that ended it must not cut the closing short.
  const bool interrupted = InterruptRequested();
  ClearInterrupt();
  if (const std::string stays = own.CloseAll(); !stays.empty()) throw Failure(stays);
  if (interrupted) throw Interrupted();
}

}  // namespace

void AddServeCommand(CLI::App& app, CommandLine& line) {
  auto a = Arguments<ServeArguments>();
  auto* c = app.add_subcommand(
      "serve",
      "Keep one link open and take commands as JSON lines on stdin (or a Unix socket), one JSON answer line "
      "each; for scripts.");
  c->add_option("--socket", a->socket, "take the requests on a Unix socket created at PATH (mode 0600)")
      ->type_name("PATH");
  // The global options may follow the word serve.
  c->fallthrough();
  c->callback([&line, a] {
    line.options.json = true;
    line.options.quiet = true;
    line.action = [a](CliSession& s) { Serve(s, *a); };
  });
}

}  // namespace veltrane::cli
