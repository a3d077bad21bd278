// The per-resource digests of a catalog document: every object that names itself with an ARN
// under one of the identifier keys contributes the SHA-256 of its compact JSON text to that ARN's
// digest, so that a digest changes whenever anything about the resource changes. Pure functions,
// safe from any thread.
#pragma once

#include <cstddef>
#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>

#include "models/digest.hpp"

namespace quoravin::services::observability::catalog {

using models::digest::Digest;
// Resource ARN → digest, in ascending byte order of the ARN.
using ResourceDigests = std::map<std::string, Digest>;

// SHA-256 of the value's compact JSON text (members in key order, no whitespace).
Digest digest_of(const nlohmann::json& value);

namespace resource_digests {

// Folds the resources found in `value` into `digests`. Values deeper than 8 levels below the
// call with depth 0 are not examined.
void visit(const nlohmann::json& value, ResourceDigests& digests, std::size_t depth);

}  // namespace resource_digests

}  // namespace quoravin::services::observability::catalog
