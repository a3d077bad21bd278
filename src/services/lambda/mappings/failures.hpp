// FailureDestination: where a stream mapping's given-up records go. When the mapping names an
// on-failure S3 bucket, one JSON document describing the batch is written there as an object;
// a failed write is logged and nothing else happens. Built once by the mapping service and
// shared by every shard poll; immutable, safe to share between threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "models/lambda_mapping.hpp"
#include "services/lambda/forward.hpp"
#include "services/lambda/mappings/lane.hpp"

namespace quoravin::services::lambda::mappings::failures {

using models::lambda_mapping::EventSourceMapping;

// The outcome of the last attempt.
struct Response {
    std::uint16_t status = 200;
    std::optional<std::string> function_error;
};

struct FailedBatch {
    const EventSourceMapping& mapping;
    std::string shard_id;
    // At least one, in stream order.
    lane::Records records;
    std::optional<Response> response;
    std::uint32_t invoke_count = 0;
    bool record_age_exceeded = false;
};

class FailureDestination {
  public:
    FailureDestination(std::shared_ptr<const invocation::ObjectWriter> writer,
                       std::shared_ptr<const ids::IdSource> ids,
                       std::shared_ptr<const clock::Clock> clock);

    // Writes the batch's document when the mapping has a destination; never throws.
    void send(const FailedBatch& batch) const;

    // The object key and the document, from the two UUIDs and the time given.
    static std::pair<std::string, std::string> document(const FailedBatch& batch,
                                                        const std::string& request_id,
                                                        const std::string& suffix,
                                                        std::chrono::system_clock::time_point now);

  private:
    std::shared_ptr<const invocation::ObjectWriter> writer_;
    std::shared_ptr<const ids::IdSource> ids_;
    std::shared_ptr<const clock::Clock> clock_;
};

}  // namespace quoravin::services::lambda::mappings::failures
