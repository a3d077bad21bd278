// The dispatch of SNS's operations on their decoded inputs: whether an operation is a publication
// (screened against the filter policies before the lock, and refused with "Throttled" when its
// deliveries would pass the storage limit), its run under the state lock and the frame of a
// PublishBatch. Constant data and functions of their arguments; safe to share between threads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <string_view>

#include "services/sns/change.hpp"
#include "services/sns/requests.hpp"

namespace quoravin::services::sns {

class Context;
struct Screening;

// Whether `request` is a Publish or a PublishBatch.
bool publication(const Request& request);

// Runs the operation of `request` on the working state through `change`; a publication takes
// its filter verdicts from `screening` (Unscreened escapes when they are strict and lack one).
// Throws AwsError.
nlohmann::json run(const Context& context, Change& change, std::string_view region,
                   const Request& request, const Screening* screening);

// What PublishBatch needs of publishing: the size of one entry's message and the queuing of the
// publication of one entry (the `index`-th of the batch) on the working state.
struct Publisher {
    std::function<std::uint64_t(const PublishBatchRequestEntry& entry)> message_size;
    std::function<nlohmann::json(Change& change, std::string_view region, const Publish& entry,
                                 std::size_t index)>
        enqueue;
};

// PublishBatch over `publisher`: checks the whole batch, then publishes each entry in order,
// keeping the successful ones and listing the failed ones. Throws AwsError for a refused batch.
nlohmann::json publish_batch(const Context& context, Change& change, std::string_view region,
                             const PublishBatch& input, const Publisher& publisher);

}  // namespace quoravin::services::sns
