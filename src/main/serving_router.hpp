// The HTTP router of the serving loop until the gateway pipeline takes its place: the fixed
// routes of the assembly, the health route, and a fallback that reads the body under the
// gateway's limit and hands signed requests to the endpoint their credential scope names.
// Built once at start; the router it returns is shared read-only by every connection.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "main/assembly.hpp"
#include "models/region.hpp"
#include "routes/server/router.hpp"

namespace quoravin {

// Bodies of ordinary calls are buffered whole, up to this many bytes (256 MiB).
inline constexpr std::uint64_t gateway_body_limit = 268'435'456;

routes::server::Router serving_router(std::shared_ptr<const Assembly> assembly,
                                      models::region::RegionCatalog regions,
                                      std::function<std::string()> new_request_id);

}  // namespace quoravin
