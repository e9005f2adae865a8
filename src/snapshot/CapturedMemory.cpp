#include "snapshot/CapturedMemory.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "link/Channel.h"
#include "link/HexText.h"
#include "snapshot/SnapshotRequests.h"

namespace veltrane {

namespace {

constexpr char kEndByte = static_cast<char>(0x9B);

struct ObjectRead {
  std::string route;
  std::string_view request;  // as the monitor echoes it: no route header
  bool binary = false;
  uint32_t selector = 0;
  uint32_t offset = 0;
  uint32_t count = 0;
};

// A number of the request, then one blank or its end.
template <typename T>
bool TakeNumber(std::string_view& text, int base, T& value) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
  if (error != std::errc() || end == text.data()) return false;
  text.remove_prefix(static_cast<size_t>(end - text.data()));
  if (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  return true;
}

// "RO [R]SSSSSS OOOOOOOO COUNT" and CR, behind its route header if any.
std::optional<ObjectRead> ParseObjectRead(std::string_view written) {
  ObjectRead r;
  if (!written.empty() && written.front() == '@') {
    if (written.size() < kRouteHeaderLength) return std::nullopt;
    r.route = std::string(written.substr(0, 3));
    written.remove_prefix(kRouteHeaderLength);
  }
  r.request = written;
  if (!written.starts_with("RO ") || !written.ends_with('\r')) return std::nullopt;
  std::string_view args = written.substr(3, written.size() - 4);
  if (args.starts_with('R')) {
    r.binary = true;
    args.remove_prefix(1);
  }
  if (!TakeNumber(args, 16, r.selector) || !TakeNumber(args, 16, r.offset) ||
      !TakeNumber(args, 10, r.count) || !args.empty() || r.count == 0)
    return std::nullopt;
  return r;
}

std::optional<std::vector<uint8_t>> ReplyBytes(const ObjectRead& r, std::string_view reply) {
  std::vector<uint8_t> bytes(r.count);
  if (r.binary) {
    const size_t at = r.request.size() + 3;  // the echo, LF and "RO"
    if (reply.size() != at + r.count + 1) return std::nullopt;
    std::copy_n(reply.data() + at, r.count, bytes.begin());
    return bytes;
  }
  if (reply.size() != TextDumpReplyLength(r.request.size(), r.count)) return std::nullopt;
  if (DecodeHexDump(reply, bytes.data(), r.count) != r.count) return std::nullopt;
  return bytes;
}

std::string Reply(const ObjectRead& r, const std::vector<uint8_t>& bytes) {
  std::string reply = std::string(r.request) + "\nRO";
  if (r.binary) {
    reply.append(bytes.begin(), bytes.end());
  } else {
    for (size_t i = 0; i < bytes.size(); ++i) reply += (i % 16 == 0 ? "\r\n " : " ") + Hex(bytes[i], 2);
    reply += "\r\n";
  }
  return reply + kEndByte;
}

}  // namespace

void CapturedMemory::Add(size_t read, std::string_view request, std::string_view reply) {
  const auto parsed = ParseObjectRead(request);
  if (!parsed) return;
  auto bytes = ReplyBytes(*parsed, reply);
  if (!bytes) return;
  pieces_[{parsed->route, parsed->selector}].push_back({read, parsed->offset, std::move(*bytes)});
}

std::optional<std::string> CapturedMemory::Answer(std::string_view written) const {
  const auto r = ParseObjectRead(written);
  if (!r) return std::nullopt;
  const auto found = pieces_.find({r->route, r->selector});
  if (found == pieces_.end()) return std::nullopt;
  const std::vector<Piece>& pieces = found->second;
  std::set<size_t> reads;
  for (const Piece& p : pieces) reads.insert(p.read);
  const uint64_t end = uint64_t{r->offset} + r->count;
  for (auto read = reads.rbegin(); read != reads.rend(); ++read) {
    std::vector<uint8_t> bytes;
    // Each step takes a piece of this read that goes on where the range is
    // covered to; a gap between its pieces leaves the range not held.
    for (uint64_t at = r->offset; at < end;) {
      const auto piece = std::find_if(pieces.begin(), pieces.end(), [&](const Piece& p) {
        return p.read == *read && p.offset <= at && at < p.offset + uint64_t{p.bytes.size()};
      });
      if (piece == pieces.end()) break;
      const uint64_t from = at - piece->offset;
      const uint64_t take = std::min<uint64_t>(piece->bytes.size() - from, end - at);
      bytes.insert(bytes.end(), piece->bytes.begin() + static_cast<std::ptrdiff_t>(from),
                   piece->bytes.begin() + static_cast<std::ptrdiff_t>(from + take));
      at += take;
    }
    if (bytes.size() == r->count) return Reply(*r, bytes);
  }
  return std::nullopt;
}

}  // namespace veltrane
