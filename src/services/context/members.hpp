// The member choices of a request: the multi-region access point resolution made first for a
// reference on behalf of the calling thread's current request (its MemoScope, else its
// context's request id), so that every hook of one request serves and authorizes the same
// member. Kept like the probe memo (probes.hpp): per thread, for its current request only,
// nothing outside a request.
#pragma once

#include <optional>
#include <string_view>

#include "models/s3control/resolution.hpp"

namespace quoravin::services::context {

// The resolution noted for `reference` earlier in the current request; none outside a request
// or when none was noted.
std::optional<models::s3control::AccessPointResolution> chosen_member(std::string_view reference);
// Notes `resolution` as the choice for `reference` for the rest of the current request;
// dropped outside one.
void note_member(std::string_view reference,
                 const models::s3control::AccessPointResolution& resolution);

}  // namespace quoravin::services::context
