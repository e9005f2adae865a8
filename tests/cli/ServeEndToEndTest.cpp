// veltrane-cli serve as a script drives it: JSON lines in and out of the
// real executable, on the in-process simulated target.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cli/CliProcess.h"
#include "debug/Debugger.h"
#include "e2e/TargetProcess.h"

namespace veltrane {
namespace {

using Json = nlohmann::json;
using ::testing::HasSubstr;

// A session's lines, parsed; a line that is no JSON fails the test.
std::vector<Json> JsonLines(const std::string& text) {
  std::vector<Json> lines;
  // Stands one past the last line feed found. After the loop it equals the text's size only if the
  // last line was ended; an empty text gives no lines and passes, 0 being 0.
  size_t start = 0;
  for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start)) {
    lines.push_back(Json::parse(text.substr(start, end - start)));
    start = end + 1;
  }
  EXPECT_EQ(start, text.size()) << "a line without its end: " << text.substr(start);
  return lines;
}

// Answers only, events left out.
std::vector<Json> Answers(const std::vector<Json>& lines) {
  std::vector<Json> answers;
  for (const Json& line : lines) {
    // Asks for the key, not its value: the answer to a line that was no JSON has a null id and
    // must still count.
    if (line.contains("id")) answers.push_back(line);
  }
  return answers;
}

// A serve session whose lines are written as the test goes.
class LiveSession {
 public:
  // Unlike CliProcess, this leaves standard error with the test's own and lets the test write
  // requests in reply to what it has read. If a pipe cannot be made, the descriptors and pid_ stay
  // -1.
  explicit LiveSession(const std::vector<std::string>& arguments) {
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      // The child must not keep in[1]: with a write end of its own standard input open, it would
      // never see the end of input when the test closes its side.
      for (int fd : {in[0], in[1], out[0], out[1]}) close(fd);
      std::vector<std::string> argv = {VELTRANE_CLI_PATH};
      argv.insert(argv.end(), arguments.begin(), arguments.end());
      std::vector<char*> raw;
      for (std::string& a : argv) raw.push_back(a.data());
      raw.push_back(nullptr);
      execv(raw[0], raw.data());
      // Reached only when execv fails. _exit ends the copy at once, without running the exit
      // handlers and buffers it inherited from the test program.
      _exit(127);
    }
    // With the child's ends closed here, a read on out_ gives 0 once the child has ended, instead
    // of waiting on a write end the test itself holds.
    close(in[0]);
    close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  // The input is closed before the wait: its end is what finishes a session that was sent no quit,
  // and waiting first would hang on it.
  ~LiveSession() {
    if (in_ >= 0) close(in_);
    if (out_ >= 0) close(out_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }

  void Send(const std::string& line) {
    // The one byte more is the line feed, without which the session would not have a whole
    // request. A failed ASSERT leaves only Send; the test itself goes on.
    ASSERT_EQ(write(in_, (line + "\n").data(), line.size() + 1), line.size() + 1);
  }

  // Lines until one satisfies `done`; a generous limit only guards a hang.
  template <typename Done>
  std::vector<Json> ReadUntil(Done done) {
    std::vector<Json> lines;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < until) {
      // Lines already received are used up before the next poll. Those behind the awaited one stay
      // in pending_ for the next call, so a chunk holding several lines loses none between calls.
      for (size_t end = pending_.find('\n'); end != std::string::npos; end = pending_.find('\n')) {
        lines.push_back(Json::parse(pending_.substr(0, end)));
        pending_.erase(0, end + 1);
        if (done(lines.back())) return lines;
      }
      pollfd fd{out_, POLLIN, 0};
      // The short wait brings the loop back to the time limit at least every 100 ms while the
      // session is silent.
      if (poll(&fd, 1, 100) <= 0) continue;
      char chunk[4096];
      const ssize_t got = read(out_, chunk, sizeof chunk);
      // The session has closed its output, so the awaited line cannot come any more; this falls
      // through to the failure below.
      if (got <= 0) break;
      pending_.append(chunk, static_cast<size_t>(got));
    }
    // Marks the test failed without leaving it. The caller gets the lines so far, perhaps none,
    // and cannot take the last one for the awaited line.
    ADD_FAILURE() << "the session did not give the awaited line";
    return lines;
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1, out_ = -1;
  // Bytes read but not yet given out; may end in the middle of a line, which the next chunk
  // completes.
  std::string pending_;
};

class ServeEndToEnd : public ::testing::Test {
 protected:
  // Device sim starts anew with each process, so an object loaded in one session is not there in
  // the next.
  std::vector<std::string> Line(std::vector<std::string> arguments) const {
    std::vector<std::string> line = {"--settings", Path("Veltrane.ini"), "--device", "sim"};
    line.insert(line.end(), arguments.begin(), arguments.end());
    return line;
  }
  std::string Path(const std::string& name) const {
    return dir_.filePath(QString::fromStdString(name)).toStdString();
  }

  // One session fed `input` whole; its lines once it ended.
  std::vector<Json> Session(const std::string& input, int expectedStatus = 0) const {
    // RunCli writes the whole input and then closes it, so a session ends at its quit or at the
    // end of its input. Requests may therefore not depend on earlier answers; tests that need
    // those use LiveSession.
    const test::CliResult result = test::RunCli(Line({"serve"}), input);
    EXPECT_EQ(result.status, expectedStatus) << result.err;
    return JsonLines(result.out);
  }

  QTemporaryDir dir_;
};

TEST_F(ServeEndToEnd, AnswersEachRequestInOrderWithTheCommandLinesMeaning) {
  // The requests build on each other: the five loaded bytes 01 to 05 are read, changed and deleted
  // under one selector, written in turn as the number 63, as "3F" and as "00003F". A JSON number
  // is taken by its value, a string as hexadecimal.
  const std::vector<Json> answers =
      Answers(Session(R"({"id": 1, "cmd": "cores"})"
                      "\n"
                      R"({"id": 2, "cmd": "load", "args": {"data": "AQIDBAU=", "dpl": 2}})"
                      "\n"
                      R"({"id": 3, "cmd": "read", "args": {"selector": 63, "offset": 1, "length": 3}})"
                      "\n"
                      R"({"id": 4, "cmd": "write", "args": {"selector": "3F", "offset": 0, "data": "/w=="}})"
                      "\n"
                      R"({"id": 5, "cmd": "read", "args": {"selector": "00003F", "offset": 0, "length": 2}})"
                      "\n"
                      R"({"id": 6, "cmd": "flash.list"})"
                      "\n"
                      R"({"id": 7, "cmd": "delete", "args": {"selector": "3F"}})"
                      "\n"
                      R"({"id": 8, "cmd": "load", "args": {"data": "AQIDBAU=", "verify": true}})"
                      "\n"));
  ASSERT_EQ(answers.size(), 8u);
  for (size_t i = 0; i < answers.size(); ++i) {
    // The ids count up from 1 in the order sent, so comparing them with the index proves the order
    // of the answers too.
    EXPECT_EQ(answers[i]["id"], i + 1);
    EXPECT_EQ(answers[i]["ok"], true) << answers[i];
  }
  EXPECT_EQ(answers[0]["result"][1], Json({{"Core", "02"}, {"Link", "routed"}}));
  // The simulated target hands out 00003F as the first new selector.
  ASSERT_EQ(answers[1]["result"]["Selector"], "00003F");
  // Offset 1 and length 3 of 01 02 03 04 05.
  EXPECT_EQ(answers[2]["result"]["Bytes"], "AgME") << "bytes 02 03 04";
  EXPECT_EQ(answers[2]["result"]["encoding"], "base64");
  EXPECT_EQ(answers[2]["result"]["Length"], 3);
  EXPECT_EQ(answers[4]["result"]["Bytes"], "/wI=") << "the write changed byte 0 only";
  EXPECT_EQ(answers[5]["result"][0]["File"], "readme.txt");
  // A command with nothing to report still has a result member, holding null.
  EXPECT_TRUE(answers[6]["result"].is_null());
  EXPECT_EQ(answers[7]["result"]["Verified"], true) << "the flag passes by its long name";
}

TEST_F(ServeEndToEnd, FailuresCarryTheCommandLinesReasonAndTheSessionGoesOn) {
  struct Case {
    std::string line;
    std::string kind;
    std::string error;  // empty: the command line's own text, asked below
  };
  // Each case is one line of input and gets one answer, so the answer to cases[i] is lines[i].
  // Keep the target case at index 7, where its text is looked up below.
  const Case cases[] = {
      {"this is no json", "usage", "a request is one JSON object on one line"},
      {R"({"id": 1, "args": {}})", "usage", "a request names its \"cmd\""},
      {R"({"id": 2, "cmd": "no-such"})", "usage", "unknown command: no-such"},
      {R"({"id": 3, "cmd": "read", "args": {"selector": "zz", "offset": 0, "length": 4}})", "usage",
       "SELECTOR must be a hexadecimal number up to FFFFFF: zz"},
      {R"({"id": 4, "cmd": "read", "args": {"selector": "14", "offset": 0, "length": 4, "colour": 1}})",
       "usage", "unknown argument for read: colour"},
      {R"({"id": 5, "cmd": "save", "args": {"selector": "3", "file": "-"}})", "usage",
       "file: standard input and output carry the session: name a file"},
      {R"({"id": 6, "cmd": "console"})", "usage", "console cannot run in a session"},
      {R"({"id": 7, "cmd": "read", "args": {"selector": "FFFFFF", "offset": 0, "length": 4}})", "target", ""},
  };
  std::string input;
  for (const Case& c : cases) input += c.line + "\n";
  input += R"({"id": 8, "cmd": "cores"})"
           "\n";
  // Session also expects exit status 0: failed requests are told in their answers and do not
  // change how the session itself ends.
  const std::vector<Json> lines = Answers(Session(input));
  ASSERT_EQ(lines.size(), std::size(cases) + 1);
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(lines[i]["ok"], false) << cases[i].line;
    EXPECT_EQ(lines[i]["kind"], cases[i].kind) << cases[i].line;
    // Only the target's own failure has no text here; it is compared below with what the same read
    // says on the command line.
    if (!cases[i].error.empty()) {
      EXPECT_EQ(lines[i]["error"], cases[i].error) << cases[i].line;
    }
  }
  EXPECT_TRUE(lines[0]["id"].is_null()) << "a line without an id is answered with none";
  const test::CliResult alone = test::RunCli(Line({"read", "FFFFFF", "0", "4"}));
  // The session gives the bare reason; the command line puts the program's name before it and a
  // line feed after.
  EXPECT_EQ(alone.err, "veltrane-cli: " + lines[7]["error"].get<std::string>() + "\n");
  EXPECT_EQ(lines[8]["ok"], true) << "the session went on after its failures";
}

TEST_F(ServeEndToEnd, QuitEndsTheSessionAndLaterLinesAreNotRun) {
  // The global options may follow the word serve.
  const test::CliResult result =
      test::RunCli({"serve", "--settings", Path("Veltrane.ini"), "--device", "sim"},
                   R"({"id": 1, "cmd": "quit"})"
                   "\n"
                   R"({"id": 2, "cmd": "load", "args": {"data": "AQ=="}})"
                   "\n");
  EXPECT_EQ(result.status, 0) << result.err;
  const std::vector<Json> lines = JsonLines(result.out);
  // Counted on all lines, not on Answers, so an event from the second request would show as well.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], Json({{"id", 1}, {"ok", true}, {"result", nullptr}}));
}

TEST_F(ServeEndToEnd, MonitorOutputArrivesAsEventsBetweenAnswers) {
  // The monitor's text comes some time after the answer. A session fed from a string would have
  // its input closed by then, and the end of input ends it.
  LiveSession session(Line({"serve"}));
  session.Send(R"({"id": "keys", "cmd": "console.send", "args": {"text": "HE\n"}})");
  std::string console;
  // The text is gathered over all console events, because the awaited words may be split between
  // two of them.
  const auto lines = session.ReadUntil([&console](const Json& line) {
    if (line.contains("event") && line["event"] == "console") console += line["text"].get<std::string>();
    return console.find("list cores") != std::string::npos;
  });
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0], Json({{"id", "keys"}, {"ok", true}, {"result", nullptr}}));
  // Index 0 was the answer, and no other request was sent, so what follows can only be events.
  for (size_t i = 1; i < lines.size(); ++i) EXPECT_FALSE(lines[i].contains("id")) << lines[i];
  EXPECT_THAT(console, HasSubstr("HE")) << "the keys' echo";
  session.Send(R"({"id": 2, "cmd": "quit"})");
  // A line without an id yields a null Json here, which is never equal to 2, so events that are
  // still arriving are passed over.
  session.ReadUntil([](const Json& line) { return line.value("id", Json()) == 2; });
}

TEST_F(ServeEndToEnd, CancelStopsTheRunningTransferAndTheSessionGoesOn) {
  // A MiB of physical memory takes the paced link many seconds; the cancel
  // is read while it runs (or, read first, keeps it from starting).
  const std::vector<Json> lines =
      Answers(Session(R"({"id": 8, "cmd": "read-block", "args": {"address": 0, "length": 1048576}})"
                      "\n"
                      R"({"id": 9, "cmd": "cancel", "args": {"id": 8}})"
                      "\n"
                      R"({"id": 10, "cmd": "cores"})"
                      "\n"));
  ASSERT_EQ(lines.size(), 3u);
  // The cancelled request is answered before the cancel that ended it, so the answers keep the
  // order of the requests.
  EXPECT_EQ(lines[0]["ok"], false);
  EXPECT_EQ(lines[0]["kind"], "cancelled") << lines[0];
  EXPECT_EQ(lines[1]["ok"], true);
  EXPECT_EQ(lines[2]["ok"], true) << "a cancel ends its request only";
}

TEST_F(ServeEndToEnd, SocketIsTheOwnersOnlyAndGoneAfterTheSession) {
  const std::string path = Path("serve.sock");
  test::CliProcess server(Line({"serve", "--socket", path}));
  // The socket can be looked at and connected to only once the server says it is there; without
  // the wait, stat would race against its start.
  ASSERT_TRUE(server.WaitForStderr("serving on " + path, 20000));
  struct stat status {};
  ASSERT_EQ(stat(path.c_str(), &status), 0);
  EXPECT_TRUE(S_ISSOCK(status.st_mode));
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for group and others.
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // One byte less than the field, so the zero that the initializer put at its end stays and
  // terminates the path.
  std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << std::strerror(errno);
  const std::string requests = R"({"id": 1, "cmd": "cores"})"
                               "\n"
                               R"({"id": 2, "cmd": "quit"})"
                               "\n";
  ASSERT_EQ(write(fd, requests.data(), requests.size()), static_cast<ssize_t>(requests.size()));
  std::string answers;
  char chunk[4096];
  // Runs until the server closes the connection after the quit; one read may give less than a
  // whole answer.
  for (ssize_t got; (got = read(fd, chunk, sizeof chunk)) > 0;)
    answers.append(chunk, static_cast<size_t>(got));
  close(fd);
  const std::vector<Json> lines = JsonLines(answers);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["result"][0]["Core"], "01");
  EXPECT_EQ(server.Finish().status, 0);
  // Has to follow Finish: the socket is there for as long as the server runs.
  EXPECT_NE(access(path.c_str(), F_OK), 0) << "the socket is removed at exit";
}

// demo's rounds: R1 counts 4 down to 1 at 310, the instruction after the
// call; 314 is the loop instruction. A session's requests move it from stop
// to stop; the breakpoint a step moved away is there again at the next round.
TEST_F(ServeEndToEnd, DebugRequestsMoveTheProcessFromStopToStop) {
  // A register reads as 32 digits, so r1(4) is 31 zeros and a 4. Good for one-digit values only.
  auto r1 = [](int value) { return std::string(31, '0') + std::to_string(value); };
  LiveSession session(Line({"serve"}));
  int id = 0;
  // The answer to a request, and the events that came before it.
  auto ask = [&](const std::string& cmd, Json args, std::vector<Json>* events = nullptr) {
    // Each request takes the next id, and the lambda below waits for just that one, so an answer
    // cannot be taken for another request's.
    session.Send(Json({{"id", ++id}, {"cmd", cmd}, {"args", args}}).dump());
    auto lines = session.ReadUntil([&](const Json& line) { return line.value("id", Json()) == id; });
    if (lines.empty()) return Json();
    // The last line is the answer itself. assign replaces what an earlier call left, so the vector
    // holds the events of this request alone.
    if (events != nullptr) events->assign(lines.begin(), lines.end() - 1);
    return lines.back();
  };
  const Json opened = ask("debug.open", {{"process", "demo"}});
  ASSERT_EQ(opened["ok"], true) << opened;
  const Json s = opened["result"]["session"];

  struct Refusal {
    std::string cmd;
    Json args;
    std::string kind;
    std::string error;
  };
  // Asked one after another in the open session. The last one asks for demo a second time while
  // this session still has it, and is refused by the target rather than as wrong usage.
  const Refusal refusals[] = {
      {"break.set",
       {{"session", s}, {"offset", 0x310}, {"condition", "R1 = 2"}},
       "usage",
       "the condition is refused: Expected an operator at character 4"},
      {"break.set",
       {{"session", s}, {"offset", 0x310}, {"every", 2}, {"only", 3}},
       "usage",
       "break.set takes one of every, only and from"},
      {"break.set",
       {{"session", s}, {"offset", 0x310}, {"colour", 1}},
       "usage",
       "unknown argument for break.set: colour"},
      {"continue", {{"session", 99}}, "usage", "no debug session 99"},
      {"break.clear", {{"session", s}, {"offset", 0x320}}, "target", "no breakpoint at 00000320"},
      {"debug.open", {{"process", "demo"}}, "target", ""},
  };
  for (const Refusal& r : refusals) {
    const Json answer = ask(r.cmd, r.args);
    EXPECT_EQ(answer["ok"], false) << r.args;
    EXPECT_EQ(answer["kind"], r.kind) << answer;
    if (!r.error.empty()) {
      EXPECT_THAT(answer["error"].get<std::string>(), HasSubstr(r.error)) << answer;
    }
  }

  // As a string the offset is hexadecimal, so "310" is the same place as the number 0x310 used
  // elsewhere.
  ASSERT_EQ(ask("break.set", {{"session", s}, {"offset", "310"}})["ok"], true);
  std::vector<Json> events;
  Json stop = ask("continue", {{"session", s}, {"timeout", 20}}, &events)["result"];
  EXPECT_EQ(stop["offset"], "00000310");
  EXPECT_EQ(stop["hits"], 1);
  EXPECT_EQ(stop["registers"]["R1"], r1(4));
  EXPECT_EQ(stop["registers"]["IP"], "00000310");
  ASSERT_FALSE(events.empty()) << "the stop is an event before its answer";
  // The expected event is the answer's own result with two members added; comparing whole objects
  // shows that the two never differ in a register or a count.
  Json event = stop;
  event.update({{"event", "stop"}, {"session", s}});
  EXPECT_EQ(events.back(), event);

  EXPECT_EQ(ask("step", {{"session", s}})["result"]["offset"], "00000314");
  stop = ask("continue", {{"session", s}})["result"];
  EXPECT_EQ(stop["offset"], "00000310") << "the breakpoint the step moved is back";
  EXPECT_EQ(stop["hits"], 2);
  EXPECT_EQ(stop["registers"]["R1"], r1(3));
  // The instruction at 310 is no call, so stepping over it ends where a plain step does.
  EXPECT_EQ(ask("step_over", {{"session", s}})["result"]["offset"], "00000314");
  EXPECT_EQ(ask("registers", {{"session", s}})["result"]["registers"]["IP"], "00000314");

  // A log point never stops: its lines come, in order, before the stop.
  ASSERT_EQ(ask("break.clear", {{"session", s}, {"offset", 0x310}})["ok"], true);
  ASSERT_EQ(ask("break.set", {{"session", s}, {"offset", 0x310}, {"log", "R1={R1}"}})["ok"], true);
  // The process stands at 314 with R1 at 3. The next round logs R1=2 and passes this condition,
  // the one after logs R1=1 and stops here: two log lines in all.
  ASSERT_EQ(ask("break.set", {{"session", s}, {"offset", 0x314}, {"condition", "R1 == 1"}})["ok"], true);
  stop = ask("continue", {{"session", s}}, &events)["result"];
  EXPECT_EQ(stop["offset"], "00000314");
  EXPECT_EQ(stop["registers"]["R1"], r1(1));
  std::vector<Json> logs;
  for (const Json& e : events) {
    // The stop's own event is among these too and is left out of the comparison.
    if (e.value("event", "") == "log") logs.push_back(e);
  }
  EXPECT_EQ(logs, (std::vector<Json>{
                      {{"event", "log"}, {"session", s}, {"text", "R1=2"}, {"offset", "00000310"}},
                      {{"event", "log"}, {"session", s}, {"text", "R1=1"}, {"offset", "00000310"}},
                  }));
  // R1 was 1 at the loop instruction, so the loop ends there and the process goes on to 318, the
  // instruction after it.
  const Json ran = ask("run_to", {{"session", s}, {"offset", 0x318}});
  EXPECT_EQ(ran["result"]["offset"], "00000318") << ran;
  EXPECT_EQ(ask("debug.close", {{"session", s}})["ok"], true);
  // Closing gives up the number: a later request is refused just as for a session that never was.
  EXPECT_EQ(ask("registers", {{"session", s}})["error"], "no debug session " + s.dump());
  session.Send(R"({"id": "end", "cmd": "quit"})");
  session.ReadUntil([](const Json& line) { return line.value("id", Json()) == "end"; });
}

TEST_F(ServeEndToEnd, CancelEndsAWaitForAStopAndTheDebugSessionStays) {
  // The condition never holds: the continue would wait its whole timeout.
  const std::vector<Json> lines = Answers(Session(
      R"({"id": 1, "cmd": "debug.open", "args": {"process": "demo"}})"
      "\n"
      R"({"id": 2, "cmd": "break.set", "args": {"session": 1, "offset": 784, "condition": "R1 == 9"}})"
      "\n"
      R"({"id": 3, "cmd": "continue", "args": {"session": 1, "timeout": 300}})"
      "\n"
      R"({"id": 4, "cmd": "cancel", "args": {"id": 3}})"
      "\n"
      R"({"id": 5, "cmd": "debug.close", "args": {"session": 1}})"
      "\n"));
  ASSERT_EQ(lines.size(), 5u);
  // Index 2 is the continue. Its answer comes well before the 300 seconds are over, and ahead of
  // the answer to the cancel.
  EXPECT_EQ(lines[2]["kind"], "cancelled") << lines[2];
  EXPECT_EQ(lines[4]["ok"], true) << "the session was still open: " << lines[4];
}

TEST_F(ServeEndToEnd, EndOfInputClosesADebugSessionWithItsCodesPutBack) {
  // A target that outlives the session, to be read after it.
  test::TargetProcess target;
  ASSERT_FALSE(target.path().empty());
  auto on = [&](std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), {"--settings", Path("Veltrane.ini"), "--device", target.path()});
    return arguments;
  };
  // The command line reads "30" as hexadecimal: the same object as the number 48 in the JSON
  // requests below.
  auto saved = [&](const std::string& name) {
    EXPECT_EQ(test::RunCli(on({"save", "30", Path(name)})).status, 0);
    std::ifstream in(Path(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const std::string program = saved("before.bin");
  // The four bytes at 310, where the breakpoint goes, must lie inside the image.
  ASSERT_GT(program.size(), 0x314u);
  // 784 is 0x310. The same line is sent before and after break.set, so its two answers share id 0
  // and are told apart by their place.
  const std::string read =
      R"({"id": 0, "cmd": "read", "args": {"selector": 48, "offset": 784, "length": 4}})";
  // Neither a break.clear nor a debug.close nor a quit is sent: the end of input alone must put
  // the code back.
  const test::CliResult result = test::RunCli(
      on({"serve"}), R"({"id": 1, "cmd": "debug.open", "args": {"process": 48}})"
                     "\n" +
                         read + "\n" +
                         R"({"id": 2, "cmd": "break.set", "args": {"session": 1, "offset": 784}})"
                         "\n" +
                         read + "\n");
  EXPECT_EQ(result.status, 0) << result.err;
  const std::vector<Json> lines = Answers(JsonLines(result.out));
  ASSERT_EQ(lines.size(), 4u);
  for (const Json& line : lines) EXPECT_EQ(line["ok"], true) << line;
  EXPECT_NE(lines[1]["result"]["Bytes"], lines[3]["result"]["Bytes"]) << "the breakpoint was planted";
  // Creating demo wrote its PSO's selector into the image header; every
  // other byte is the program's.
  std::string after = saved("after.bin");
  ASSERT_EQ(after.size(), program.size());
  // Those four bytes are set to what they were before, so the comparison covers the rest of the
  // image, the breakpoint's place included.
  after.replace(kImagePsoSelectorField, 4, program, kImagePsoSelectorField, 4);
  EXPECT_TRUE(after == program) << "every code is back";
}

TEST_F(ServeEndToEnd, WatchSamplesAreEventsUntilTheirCountOrTheirStop) {
  const std::vector<Json> refused =
      Answers(Session(R"({"id": 1, "cmd": "watch.start", "args": {"entries": []}})"
                      "\n"
                      R"({"id": 2, "cmd": "watch.start", "args": {"entries": ["3:0:nope"]}})"
                      "\n"
                      R"({"id": 3, "cmd": "watch.start", "args": {"entries": ["3:0:u8"], "interval": 50}})"
                      "\n"
                      R"({"id": 4, "cmd": "watch.start", "args": {"entries": ["3:FFFFF0:u32"]}})"
                      "\n"
                      R"({"id": 5, "cmd": "watch.stop", "args": {"watch": 1}})"
                      "\n"));
  ASSERT_EQ(refused.size(), 5u);
  // The last request is refused because none of the starts before it succeeded, so there is no
  // watch 1 to stop.
  for (const Json& answer : refused) EXPECT_EQ(answer["kind"], "usage") << answer;

  LiveSession session(Line({"serve"}));
  session.Send(R"({"id": 1, "cmd": "watch.start",)"
               R"( "args": {"entries": ["3:0:u32=word", "3:0:hex32"], "interval": 100, "count": 3}})");
  std::vector<Json> samples;
  auto sample = [&samples](const Json& line) {
    if (line.value("event", "") == "sample") samples.push_back(line);
  };
  // This wait does not collect samples: the answer must come before the first one, or the count of
  // three below would never be reached.
  ASSERT_EQ(session.ReadUntil([](const Json& line) { return line.contains("id"); }).back()["result"],
            Json({{"watch", 1}}));
  session.ReadUntil([&](const Json& line) {
    sample(line);
    return samples.size() == 3;
  });
  session.Send(R"({"id": 2, "cmd": "watch.start", "args": {"entries": ["3:0:u8"], "interval": 100}})");
  session.ReadUntil([&](const Json& line) {
    sample(line);
    // The three of the first watch and two of the second, which has no count and would run on
    // until it is stopped.
    return samples.size() == 5;
  });
  session.Send(R"({"id": 3, "cmd": "watch.stop", "args": {"watch": 2}})");
  session.ReadUntil([](const Json& line) { return line.value("id", Json()) == 3; });
  // Samples that came between the fifth and the answer to the stop were passed over above, so this
  // is still 5 and only later ones can change it.
  const size_t stopped = samples.size();
  // The transfer keeps the session busy for a while before the quit, time in which a watch that
  // had not stopped would give another sample.
  session.Send(R"({"id": 4, "cmd": "read-block", "args": {"address": 0, "length": 4096}})");
  session.Send(R"({"id": 5, "cmd": "quit"})");
  session.ReadUntil([&](const Json& line) {
    sample(line);
    return line.value("id", Json()) == 5;
  });
  ASSERT_EQ(samples.size(), stopped) << "no sample after the count nor after the stop";
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(samples[i]["watch"], 1);
    const Json& values = samples[i]["values"];
    ASSERT_TRUE(values["word"].is_number_unsigned()) << samples[i];
    // Both entries read the same word within one tick, so the text in base 16 and the number must
    // agree.
    EXPECT_EQ(std::stoull(values["000003:0000:hex32"].get<std::string>(), nullptr, 16), values["word"]);
    // A tick never comes before its time: the i-th at i intervals or later.
    EXPECT_GE(samples[i]["t"].get<double>(), 0.1 * static_cast<double>(i) - 1e-9) << samples[i];
  }
  EXPECT_EQ(samples[3]["watch"], 2);
}

TEST_F(ServeEndToEnd, LinkFailuresAreTheirKindAndTheBridgesLossAnEvent) {
  // On a pty, as a real bridge: the first read's reply is cut short, the
  // second takes the device away half way.
  test::TargetProcess target({"--fault", "cut@RO", "--fault", "unplug@RO#2"});
  ASSERT_FALSE(target.path().empty());
  LiveSession session({"--settings", Path("Veltrane.ini"), "--device", target.path(), "serve"});
  const std::string read = R"({"id": 1, "cmd": "read", "args": {"selector": 3, "offset": 0, "length": 16}})";
  session.Send(read);
  const auto cut = session.ReadUntil([](const Json& line) { return line.contains("id"); });
  ASSERT_FALSE(cut.empty());
  // A reply cut short is told apart from a refusal by the target, which has the kind "target"; the
  // session stays open for the next request.
  EXPECT_EQ(cut.back()["kind"], "link") << cut.back();
  EXPECT_THAT(cut.back()["error"].get<std::string>(), ::testing::StartsWith("object 000003 not read: "));
  // The same request again, now the second read, at which the device goes away.
  session.Send(read);
  // Waits for the event rather than the answer to the read, which may come on either side of it.
  const auto lost = session.ReadUntil([](const Json& line) { return line.value("event", "") == "bridge"; });
  ASSERT_FALSE(lost.empty());
  EXPECT_EQ(lost.back(), Json({{"event", "bridge"}, {"state", "lost"}}));
  // The session outlives its bridge: it still takes a request and answers it.
  session.Send(R"({"id": 9, "cmd": "quit"})");
  session.ReadUntil([](const Json& line) { return line.value("id", Json()) == 9; });
}

}  // namespace
}  // namespace veltrane
