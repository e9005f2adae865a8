#pragma once

// Objects made in the simulated target for tests that look for bytes in them.

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "Descriptor.h"
#include "ObjectSpace.h"

namespace veltrane::test {

using ObjectMarks = std::vector<std::pair<uint32_t, std::vector<uint8_t>>>;

// A readable and writable object of zero bytes with `marks` written at the
// offsets given.
inline uint32_t MarkedObject(sim::ObjectSpace& objects, uint32_t bytes, const ObjectMarks& marks) {
  const auto selector = objects.Create(bytes, sim::ObjectControl(0, true, true), 0, 0);
  EXPECT_TRUE(selector.has_value());
  const std::vector<uint8_t> zeros(bytes);
  objects.Write(*selector, 0, zeros.data(), zeros.size());
  for (const auto& [offset, mark] : marks) objects.Write(*selector, offset, mark.data(), mark.size());
  return selector.value_or(0);
}

}  // namespace veltrane::test
