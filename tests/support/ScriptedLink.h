#pragma once

// The one scripted-link fixture: a channel over a ScriptBridge that is open on
// SCRIPT1 with cores 01 and 02, replies built from bytes (cut short on
// demand), and the requests the code under test wrote. A request left
// unscripted gets no reply, which is how tests fail a read.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "Replies.h"
#include "ScriptBridge.h"
#include "link/Channel.h"
#include "link/HexText.h"

namespace veltrane::test {

class ScriptedLinkTest : public ::testing::Test {
 protected:
  ScriptedLinkTest() : channel(link) {
    bridge.Open("SCRIPT1");
    link.UseOpenBridge(bridge);
    link.SetCoreList({"Cores", "01", "02"});
    // The monitor's flash pauses are counted, not waited for.
    channel.SetPause([this](int ms) { pausedMs += ms; });
  }

  static std::string ObjectRequest(uint32_t selector, uint64_t offset, size_t count) {
    return "RO " + Hex(selector, 6) + " " + Hex(offset, 8) + " " + Dec(count) + "\r";
  }
  static std::string PhysicalRequest(uint64_t address, size_t count) {
    return "RR " + Hex(address, 12) + " " + Dec(count) + "\r";
  }

  // Answers one request with its dump of `data`, less its last `cut` bytes.
  void ScriptDump(const std::string& request, const std::vector<uint8_t>& data, size_t cut = 0,
                  const Route& route = Route::Attached()) {
    std::string reply = TextDumpReply(request, data);
    reply.resize(reply.size() - cut);
    bridge.OnWrite(route.Wrap(request), reply);
  }
  // One RO of `data` at `offset`.
  void ScriptRead(uint32_t selector, uint32_t offset, const std::vector<uint8_t>& data, size_t cut = 0,
                  const Route& route = Route::Attached()) {
    ScriptDump(ObjectRequest(selector, offset, data.size()), data, cut, route);
  }
  // One RO of `count` bytes at `offset`, answered from `object`.
  void ScriptReadFrom(uint32_t selector, const std::vector<uint8_t>& object, uint64_t offset, size_t count,
                      const Route& route = Route::Attached()) {
    const std::vector<uint8_t> data(object.begin() + static_cast<std::ptrdiff_t>(offset),
                                    object.begin() + static_cast<std::ptrdiff_t>(offset + count));
    ScriptDump(ObjectRequest(selector, offset, count), data, 0, route);
  }
  // The whole object in pieces of `piece` bytes, as a whole-object read asks.
  void ScriptPieces(uint32_t selector, const std::vector<uint8_t>& object, size_t piece,
                    const Route& route = Route::Attached()) {
    for (size_t at = 0; at < object.size(); at += piece) {
      ScriptReadFrom(selector, object, at, std::min(piece, object.size() - at), route);
    }
  }
  void ScriptPhysical(uint64_t address, const std::vector<uint8_t>& data, size_t cut = 0,
                      const Route& route = Route::Attached()) {
    ScriptDump(PhysicalRequest(address, data.size()), data, cut, route);
  }
  // "GL " hex6: the length command of the object transfer.
  void ScriptLength(uint32_t selector, uint32_t length, const Route& route = Route::Attached(),
                    bool every = false) {
    const std::string request = "GL " + Hex(selector, 6) + "\r";
    if (every) {
      bridge.OnEveryWrite(route.Wrap(request), GetLengthReply(request, length));
    } else {
      bridge.OnWrite(route.Wrap(request), GetLengthReply(request, length));
    }
  }
  // The PSO viewer's own form, "GL " hex8 of the low 24 bits, routed by the key.
  void ScriptLengthByKey(uint32_t key, uint32_t length) {
    const std::string request = "GL " + Hex(key & 0xFFFFFF, 8) + "\r";
    bridge.OnWrite(Route::OfCoreSelector(key).Wrap(request), GetLengthReply(request, length));
  }

  // A clean exchange, then a clean record: it waits out the rest that a failed
  // read left owed and drains what waits, so the next command's reads are its own.
  void SettleLine() {
    const std::string request = "GL 0000FF\r";
    bridge.OnWrite(request, GetLengthReply(request, 32));
    EXPECT_EQ(channel.GetObjectLength(Route::Attached(), 0xFF), 32u) << "the settling exchange";
    bridge.ClearRecord();
  }

  // The requests written, route headers included.
  const std::vector<std::string>& Writes() const { return bridge.writes(); }
  // The requests written whose text starts with `start` (route header included).
  std::vector<std::string> WritesStarting(const std::string& start) const {
    std::vector<std::string> found;
    for (const auto& w : bridge.writes()) {
      if (w.rfind(start, 0) == 0) found.push_back(w);
    }
    return found;
  }

  ScriptBridge bridge;
  TargetLink link;
  Channel channel;
  int pausedMs = 0;
};

// Little-endian store into a byte image.
inline void PutLE(std::vector<uint8_t>& image, size_t offset, int bytes, uint64_t value) {
  for (int i = 0; i < bytes; ++i) image.at(offset + i) = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace veltrane::test
