#pragma once

// A scripted target for the page readers: RO and RR replies built from bytes,
// cut short on demand, and the requests the readers wrote.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Replies.h"
#include "link/Channel.h"
#include "link/HexText.h"
#include "ScriptBridge.h"

namespace veltrane::test {

class ViewsTest : public ::testing::Test {
 protected:
  ViewsTest() : channel(link) {
    bridge.Open("SCRIPT1");
    link.UseOpenBridge(bridge);
    link.SetCoreList({"Cores", "01", "02"});
  }

  static std::string ObjectRequest(uint32_t selector, uint32_t offset, size_t count) {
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
  void ScriptRead(uint32_t selector, uint32_t offset, const std::vector<uint8_t>& data, size_t cut = 0,
                  const Route& route = Route::Attached()) {
    ScriptDump(ObjectRequest(selector, offset, data.size()), data, cut, route);
  }
  void ScriptPhysical(uint64_t address, const std::vector<uint8_t>& data, size_t cut = 0,
                      const Route& route = Route::Attached()) {
    ScriptDump(PhysicalRequest(address, data.size()), data, cut, route);
  }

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
};

// Little-endian store into a byte image.
inline void PutLE(std::vector<uint8_t>& image, size_t offset, int bytes, uint64_t value) {
  for (int i = 0; i < bytes; ++i) image.at(offset + i) = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace veltrane::test
