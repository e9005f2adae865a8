/*
 * Turns a request line into one run of a command-line command, and what that command prints back
 * into JSON. RunCommand splits the name into words, finds the subcommand in a CLI11 app built for
 * this request alone, has CommandArguments write the arguments as a command line, and parses it.
 * The parsed command then runs with std::cout captured, and its text becomes the result. Errors
 * leave as exceptions, which FailureAnswer turns into an answer with a kind. ParseRequest serves
 * the main thread, while CancelTarget runs on the thread that reads the input.
 */
#include "cli/ServeProtocol.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>

#include "cli/CliCommands.h"
#include "cli/OutputFile.h"
#include "link/HexText.h"

namespace veltrane::cli {

namespace {

// A digit's place in this string is its six-bit value: Base64 indexes it, FromBase64 searches it.
constexpr char kBase64Digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Commands a session cannot run: they own the terminal or the session itself.
constexpr const char* kNotInSession[] = {"console", "serve"};

// Splits at dots and spaces, so "flash.get" and "flash get" both give {"flash", "get"}. The dot
// appended to the input flushes the last word; empty words are dropped.
std::vector<std::string> CommandWords(const std::string& cmd) {
  std::vector<std::string> words;
  std::string word;
  for (char c : cmd + ".") {
    if (c == '.' || c == ' ') {
      if (!word.empty()) words.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  return words;
}

std::string Lower(std::string text) {
  // The cast to unsigned char matters: tolower is undefined for a negative char.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The key an option takes in "args".
std::string ArgumentKey(const CLI::Option& option) {
  // front() needs at least one long name; CommandArguments skips options that have none before it
  // asks for their key.
  std::string key = option.get_positional() ? Lower(option.get_name()) : option.get_lnames().front();
  for (char& c : key) c = c == '-' ? '_' : c;
  return key;
}

// A value as the command line would have it written.
std::string ArgumentText(const Json& value, const CLI::Option& option, const std::string& key) {
  // The option's help text decides two things here: "- for standard" marks a file argument and
  // "hex" marks a hex one. Rewording that help changes how requests are read.
  if (value.is_string()) {
    // A file argument's "-" would be the session's own stream.
    const bool file = option.get_description().find("- for standard") != std::string::npos;
    if (file && value.get<std::string>() == kStandardStream) {
      throw UsageError(key + ": standard input and output carry the session: name a file");
    }
    return value.get<std::string>();
  }
  // Negative numbers, fractions, booleans and null fall through to the error. For a hex argument
  // 4096 is written as 0x1000, otherwise as 4096.
  if (value.is_number_unsigned() || (value.is_number_integer() && value.get<int64_t>() >= 0)) {
    const uint64_t number = value.get<uint64_t>();
    return option.get_description().find("hex") != std::string::npos ? "0x" + Hex(number, 1) : Dec(number);
  }
  throw UsageError(key + " must be a string or a number not below 0");
}

// A FILE given as bytes: a file of its own for the command's one run.
class DataFile {
 public:
  explicit DataFile(const std::vector<uint8_t>& bytes) {
    const char* dir = std::getenv("TMPDIR");
    path_ = std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/veltrane-serve-XXXXXX";
    // mkstemp replaces the X's in place, so from here on path_ is the name of the real file.
    const int fd = mkstemp(path_.data());
    if (fd < 0) throw Failure("cannot create a file for the data in " + path_);
    bool written = true;
    for (size_t done = 0; written && done < bytes.size();) {
      const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
      written = put > 0;
      done += written ? static_cast<size_t>(put) : 0;
    }
    close(fd);
    if (!written) {
      // The destructor does not run when the constructor throws, so the file is removed here.
      unlink(path_.c_str());
      throw Failure("cannot write the data to " + path_);
    }
  }
  ~DataFile() { unlink(path_.c_str()); }
  DataFile(const DataFile&) = delete;
  DataFile& operator=(const DataFile&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The command line for `command` from the request's arguments, in CLI11's
// reversed order; positionals after "--" so that none reads as an option.
std::vector<std::string> CommandArguments(const CLI::App& command, const std::vector<std::string>& words,
                                          Json args, std::unique_ptr<DataFile>& data) {
  // Works on its own copy of the arguments and erases each key it uses; what is left at the end is
  // unknown to the command. Positionals go out in the order the command declares them, whatever
  // their order in the request.
  std::vector<std::string> named, positional;
  for (const CLI::Option* option : command.get_options()) {
    if (!option->get_positional() && option->get_lnames().empty()) continue;
    const std::string key = ArgumentKey(*option);
    // Skipped without being erased, so a request that passes "help" is refused as an unknown
    // argument.
    if (key == "help") continue;
    // "data" counts only for a command with a "file" argument, and only when "file" itself is
    // absent; otherwise it stays in args and is refused. The caller holds the DataFile, so the
    // file outlives this function and is there when the command runs.
    if (key == "file" && !args.contains("file") && args.contains("data")) {
      const Json bytes = args["data"];
      args.erase("data");
      if (!bytes.is_string()) throw UsageError("data must be base64 text");
      data = std::make_unique<DataFile>(FromBase64(bytes.get<std::string>()));
      args["file"] = data->path();
    }
    if (!args.contains(key)) continue;
    const Json value = args[key];
    args.erase(key);
    if (option->get_positional()) {
      // An array fills a repeated positional; a single value is treated as an array of one.
      for (const Json& item : value.is_array() ? value : Json::array({value})) {
        positional.push_back(ArgumentText(item, *option, key));
      }
    } else if (option->get_expected_max() == 0 || option->get_type_size_max() == 0) {
      if (!value.is_boolean()) throw UsageError(key + " must be true or false");
      // A flag that is false adds nothing, the same as leaving it out.
      if (value.get<bool>()) named.push_back("--" + option->get_lnames().front());
    } else {
      named.push_back("--" + option->get_lnames().front());
      named.push_back(ArgumentText(value, *option, key));
    }
  }
  if (!args.empty())
    throw UsageError("unknown argument for " + command.get_name() + ": " + args.begin().key());
  // For "read" with an option and a positional the order is: read, --output, x, --, selector.
  // CLI11 takes arguments from the back of the vector, hence the reversal.
  std::vector<std::string> line = words;
  line.insert(line.end(), named.begin(), named.end());
  line.push_back("--");
  line.insert(line.end(), positional.begin(), positional.end());
  std::reverse(line.begin(), line.end());
  return line;
}

// What the command printed: one JSON value, JSON lines as an array, or none.
Json PrintedResult(const std::string& printed) {
  // Tries the whole text as one value first, since that value may span lines, then each line by
  // itself. If one line is not JSON, the whole text is returned as a string.
  if (printed.find_first_not_of(" \n") == std::string::npos) return nullptr;
  if (Json value = Json::parse(printed, nullptr, false); !value.is_discarded()) return value;
  Json lines = Json::array();
  std::istringstream in(printed);
  for (std::string line; std::getline(in, line);) {
    Json value = Json::parse(line, nullptr, false);
    if (value.is_discarded()) return printed;
    lines.push_back(std::move(value));
  }
  return lines;
}

// The command line's hex "Bytes" become base64: a script wants the bytes.
void BytesAsBase64(Json& result) {
  // Looks only at the top level of an object. "4D5A" becomes the bytes 4D 5A and then "TVo=", with
  // "encoding" added to tell the script.
  if (!result.is_object() || !result.contains("Bytes") || !result["Bytes"].is_string()) return;
  const std::string hex = result["Bytes"].get<std::string>();
  std::vector<uint8_t> bytes;
  bytes.reserve(hex.size() / 2);
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(ParseHex(hex.substr(i, 2))));
  result["Bytes"] = Base64(bytes);
  result["encoding"] = "base64";
}

// Standard output into a string while a command prints its result.
class CapturedOutput {
 public:
  // Only std::cout is diverted; protocol lines go out through write() on the descriptor, so events
  // sent during a command are not caught. The destructor restores the buffer when the command
  // throws, too.
  CapturedOutput() : saved_(std::cout.rdbuf(text_.rdbuf())) {}
  ~CapturedOutput() { std::cout.rdbuf(saved_); }
  CapturedOutput(const CapturedOutput&) = delete;
  CapturedOutput& operator=(const CapturedOutput&) = delete;
  std::string Text() const { return text_.str(); }

 private:
  // Must stay declared before saved_, whose initializer already uses this stream's buffer.
  std::ostringstream text_;
  std::streambuf* saved_;
};

}  // namespace

ServeRequest ParseRequest(const std::string& line) {
  const Json value = Json::parse(line, nullptr, false);
  if (value.is_discarded() || !value.is_object())
    throw UsageError("a request is one JSON object on one line");
  ServeRequest request;
  if (value.contains("id")) request.id = value["id"];
  if (!value.contains("cmd") || !value["cmd"].is_string()) throw UsageError("a request names its \"cmd\"");
  request.cmd = value["cmd"].get<std::string>();
  if (value.contains("args")) {
    if (!value["args"].is_object()) throw UsageError("\"args\" must be an object");
    request.args = value["args"];
  }
  return request;
}

// Gets raw lines before ParseRequest has checked them, so it must answer none to malformed ones:
// value() throws on anything but an object, hence the is_object tests ahead of it.
std::optional<Json> CancelTarget(const std::string& line) {
  const Json value = Json::parse(line, nullptr, false);
  if (!value.is_object() || value.value("cmd", Json()) != "cancel") return std::nullopt;
  const Json args = value.value("args", Json());
  if (!args.is_object() || !args.contains("id")) return std::nullopt;
  return args["id"];
}

Json RunCommand(CliSession& session, const std::string& cmd, const Json& args) {
  const std::vector<std::string> words = CommandWords(cmd);
  // Only the first word is compared. "console.send" is no exception made here: Answer handles it
  // before it would call this.
  for (const char* refused : kNotInSession) {
    if (!words.empty() && words.front() == refused) throw UsageError(cmd + " cannot run in a session");
  }
  // A new app for each request, so no option value is carried over from an earlier one.
  CLI::App app;
  CommandLine line;
  AddCommands(app, line);
  const CLI::App* command = &app;
  for (const std::string& word : words) {
    try {
      command = command->get_subcommand(word);
    } catch (const CLI::OptionNotFound&) {
      throw UsageError("unknown command: " + cmd);
    }
  }
  // Reached with an empty name or one made only of separators.
  if (command == &app) throw UsageError("unknown command: " + cmd);
  std::unique_ptr<DataFile> data;
  std::vector<std::string> arguments = CommandArguments(*command, words, args, data);
  app.parse(arguments);
  // A word that only groups subcommands parses but sets no action.
  if (!line.action && !line.offlineAction) throw UsageError(cmd + " needs a command after it");
  CapturedOutput printed;
  if (line.action) {
    line.action(session);
  } else {
    line.offlineAction();
  }
  // A cancel that came during the run fails the request here, so output cut short is not passed
  // off as a result.
  CheckInterrupt();
  Json result = PrintedResult(printed.Text());
  BytesAsBase64(result);
  return result;
}

Json FailureAnswer(const Json& id, const std::exception& error) {
  const char* kind = "target";
  // The order of the tests matters. A usage error stays one even while an interrupt stands; after
  // that a standing interrupt makes any other error "cancelled", a link failure included.
  if (dynamic_cast<const UsageError*>(&error) != nullptr ||
      dynamic_cast<const CLI::Error*>(&error) != nullptr) {
    kind = "usage";
  } else if (dynamic_cast<const Interrupted*>(&error) != nullptr || InterruptRequested()) {
    kind = "cancelled";
  } else if (dynamic_cast<const LinkFailure*>(&error) != nullptr) {
    kind = "link";
  }
  return {{"id", id}, {"ok", false}, {"error", error.what()}, {"kind", kind}};
}

std::string Base64(const std::vector<uint8_t>& bytes) {
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // Bytes left, this group included, decide the padding: with one left, k 0 and 1 give digits
    // and the rest "=". The single byte 4D gives group 4D0000 and "TQ==".
    const size_t left = bytes.size() - i;
    const uint32_t group =
        (bytes[i] << 16) | (left > 1 ? bytes[i + 1] << 8 : 0) | (left > 2 ? bytes[i + 2] : 0);
    for (size_t k = 0; k < 4; ++k) {
      text += k <= left ? kBase64Digits[(group >> (18 - 6 * k)) & 0x3F] : '=';
    }
  }
  return text;
}

std::vector<uint8_t> FromBase64(const std::string& text) {
  std::vector<uint8_t> bytes;
  if (text.size() % 4 != 0) throw UsageError("data must be base64 text");
  uint32_t group = 0;
  size_t pad = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // strchr also finds the terminating null, so a null character needs its own test below.
    // Padding is accepted only in the last two places, and no digit may follow it.
    const char* at = std::strchr(kBase64Digits, c);
    const bool padding = c == '=' && i + 2 >= text.size();
    if (!padding && (at == nullptr || c == '\0' || pad > 0)) throw UsageError("data must be base64 text");
    pad += padding ? 1 : 0;
    group = (group << 6) | (padding ? 0 : static_cast<uint32_t>(at - kBase64Digits));
    if (i % 4 == 3) {
      // Padding can occur only in the last group, so earlier groups give three bytes. "TQ==" has
      // pad 2 and gives the one byte 4D.
      for (size_t k = 0; k < 3 - pad; ++k) bytes.push_back(static_cast<uint8_t>(group >> (16 - 8 * k)));
      group = 0;
    }
  }
  return bytes;
}

}  // namespace veltrane::cli
