// SqsEndpoint: the SQS API over both of its wire protocols, JSON 1.0 (a request with
// "x-amz-target") and Query (form parameters, XML replies), each call decoded once into its
// operation's input (decoding.hpp) for the shared Sqs. Keeps no state of its own; safe for
// concurrent requests.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "models/endpoint.hpp"
#include "routes/protocol/reply.hpp"
#include "routes/sqs/decoding.hpp"

namespace quoravin::routes::sqs {

class SqsEndpoint final : public models::endpoint::Endpoint {
  public:
    explicit SqsEndpoint(std::shared_ptr<services::sqs::Sqs> service);

    // The call's one decoding (decoding.hpp): its judgment's, else made now.
    std::shared_ptr<const Decoding> decoding(const AwsRequest& request) const;
    // The queues a query call's path names are this service's.
    services::sqs::Sqs* queues() const { return service_.get(); }

    // A StartMessageMoveTask without a DestinationArn also needs "sqs:SendMessage" on each queue
    // it would return messages to; every other request is left to the action map, which reads
    // the same decoding.
    models::endpoint::PermissionTargets permission_targets(
        const AwsRequest& request) const override;

    AwsResponse respond(AwsRequest request) const override;

    // Waiting receives hold a connection each: at most `limit` wait at once, and a receive that
    // finds nothing while that many wait answers at once, as without a wait. The assembly sets
    // half the connection bound.
    void limit_waiting(std::size_t limit) { waiting_limit_ = limit; }
    std::size_t waiting() const { return waiting_; }
    // Ends every wait now and later (the process is stopping); the waits answer what they have.
    void stop();

  private:
    // Runs the operation; ReceiveMessage waits, up to its long-poll wait, for a message.
    nlohmann::json run(const AwsRequest& request, const Decoded& call) const;

    std::shared_ptr<services::sqs::Sqs> service_;
    std::atomic<std::size_t> waiting_limit_{1024};
    mutable std::atomic<std::size_t> waiting_{0};
    protocol::reply::JsonReply json_;
    protocol::reply::QueryReply query_;
};

}  // namespace quoravin::routes::sqs
