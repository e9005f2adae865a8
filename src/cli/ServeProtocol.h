#pragma once

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "cli/CliContext.h"

namespace veltrane::cli {

// One request line: {"id": ..., "cmd": "...", "args": {...}}. A line that is
// no such object is a usage error.
struct ServeRequest {
  Json id = nullptr;
  std::string cmd;
  Json args = Json::object();
};
ServeRequest ParseRequest(const std::string& line);
// The id a cancel request names; none for any other line.
std::optional<Json> CancelTarget(const std::string& line);

// Runs a command of the command line ("read", "flash.get" or "flash get")
// with its arguments taken from `args` by name: a positional argument by its
// name in lower case ("selector"), an option by its long name ("output",
// "no_read"), a flag as true or false. A number goes in as the command line
// writes it (0x hex where the argument is hex). "data", base64 bytes, stands
// for a FILE of those bytes. The result is the command's --json output, with
// bytes in base64.
Json RunCommand(CliSession& session, const std::string& cmd, const Json& args);

// The answer to a request that failed: the reason text the command line
// prints, and its kind (usage, link, target, cancelled).
Json FailureAnswer(const Json& id, const std::exception& error);

class DebugLink;

// The session's own requests, whose state lives from request to request:
// debug sessions (debug.open, break.set, continue, ...) and watches. Their
// stops, log lines and samples go to `emit` as events, in order with the
// answers: only between requests (Idle) or within the request that waits.
class SessionRequests {
 public:
  SessionRequests(CliSession& session, std::function<void(const Json&)> emit);
  ~SessionRequests();
  static bool Handles(const std::string& cmd, const Json& args);
  Json Run(const std::string& cmd, const Json& args);
  // Between requests, with the link free: the stops that came, the watch
  // ticks that are due.
  void Idle();
  // Closes every debug session, its codes put back; the reasons of those
  // that stay open, one a line.
  std::string CloseAll();

 private:
  class Args;
  struct Watch;
  Json StartWatch(Args& a);

  CliSession& session_;
  std::function<void(const Json&)> emit_;
  std::unique_ptr<DebugLink> debug_;
  std::map<int, std::unique_ptr<Watch>> watches_;
  int nextWatch_ = 1;
};

std::string Base64(const std::vector<uint8_t>& bytes);
// Throws UsageError on a text that is no base64.
std::vector<uint8_t> FromBase64(const std::string& text);

}  // namespace veltrane::cli
