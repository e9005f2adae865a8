/*
 * Builds the header that sends a request to another core.
 */
#include "link/Route.h"

#include "link/HexText.h"

namespace veltrane {

Route Route::ToCore(std::string_view coreId) { return Route("@" + std::string(coreId)); }

// A key of 0x02000008 has the top byte 2, so it gives "@02".
Route Route::OfCoreSelector(uint32_t key) { return key > 0xFFFFFF ? ToCore(Hex(key >> 24, 2)) : Attached(); }

std::string Route::Wrap(std::string_view request) const {
  if (prefix_.empty()) return std::string(request);
  return prefix_ + Hex(request.size(), 4) + std::string(request);
}

}  // namespace veltrane
