#pragma once

// A scripted target for the process views: RO and GL replies built from an
// object's bytes, and the requests the views wrote. A request left
// unscripted gets no reply, which is how the tests fail a read.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Replies.h"
#include "link/Channel.h"
#include "link/HexText.h"
#include "ScriptBridge.h"

namespace veltrane::test {

class ScriptedTargetTest : public ::testing::Test {
 protected:
  ScriptedTargetTest() : channel(link) {
    bridge.Open("SCRIPT1");
    link.UseOpenBridge(bridge);
    link.SetCoreList({"Cores", "01", "02"});
  }

  static std::string ReadRequest(uint32_t selector, uint64_t offset, size_t count) {
    return "RO " + Hex(selector, 6) + " " + Hex(offset, 8) + " " + Dec(count) + "\r";
  }

  // One RO of `count` bytes at `offset`, answered from `object`.
  void ScriptRead(uint32_t selector, const std::vector<uint8_t>& object, uint64_t offset, size_t count,
                  const Route& route = Route::Attached()) {
    const std::string request = ReadRequest(selector, offset, count);
    const std::vector<uint8_t> data(object.begin() + static_cast<std::ptrdiff_t>(offset),
                                    object.begin() + static_cast<std::ptrdiff_t>(offset + count));
    bridge.OnWrite(route.Wrap(request), TextDumpReply(request, data));
  }
  // The whole object in pieces of `piece` bytes, as a whole-object read asks.
  void ScriptPieces(uint32_t selector, const std::vector<uint8_t>& object, size_t piece,
                    const Route& route = Route::Attached()) {
    for (size_t at = 0; at < object.size(); at += piece) {
      ScriptRead(selector, object, at, std::min(piece, object.size() - at), route);
    }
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

  // The requests written, route headers included.
  const std::vector<std::string>& Writes() const { return bridge.writes(); }

  ScriptBridge bridge;
  TargetLink link;
  Channel channel;
};

}  // namespace veltrane::test
