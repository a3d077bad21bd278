// The dispatch of SNS's operations on their decoded inputs: whether an operation is a publication
// (screened against the filter policies before the lock, and refused with "Throttled" when its
// deliveries would pass the storage limit) and its run under the state lock. Constant data and
// functions of their arguments; safe to share between threads.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "services/sns/change.hpp"
#include "services/sns/requests.hpp"

namespace quoravin::services::sns {

class Sns;
struct Screening;

// Whether `request` is a Publish or a PublishBatch.
bool publication(const Request& request);

// Runs the operation of `request` on the working state through `change`; a publication takes
// its filter verdicts from `screening` (Unscreened escapes when they are strict and lack one).
// Throws AwsError.
nlohmann::json run(const Sns& service, Change& change, std::string_view region,
                   const Request& request, const Screening* screening);

}  // namespace quoravin::services::sns
