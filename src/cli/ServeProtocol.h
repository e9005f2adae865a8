#pragma once

#include <exception>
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

std::string Base64(const std::vector<uint8_t>& bytes);
// Throws UsageError on a text that is no base64.
std::vector<uint8_t> FromBase64(const std::string& text);

}  // namespace veltrane::cli
