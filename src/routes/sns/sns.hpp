// SnsEndpoint: the SNS API over the Query protocol (form parameters, XML replies), each call's
// parameters decoded into its operation's input (requests.hpp) for the shared Sns. Keeps no state
// of its own; safe for concurrent requests.
#pragma once

#include <memory>

#include "models/endpoint.hpp"
#include "routes/protocol/reply.hpp"

namespace quoravin::services::sns {
class Sns;
}

namespace quoravin::routes::sns {

class SnsEndpoint final : public models::endpoint::Endpoint {
  public:
    explicit SnsEndpoint(std::shared_ptr<services::sns::Sns> service);

    // Subscribe and SetSubscriptionAttributes also need the right to write where deliveries
    // go: "sqs:SendMessage" on the endpoint or dead-letter queue, "lambda:InvokeFunction" on the
    // function. Otherwise a caller allowed only SNS actions could fill any queue.
    models::endpoint::PermissionTargets permission_targets(
        const AwsRequest& request) const override;
    // The topic's policy when `resource` is a topic of the request's region that has one with
    // statements: it joins every decision on the topic, its Deny refusing and its Allow granting
    // the principals it names.
    models::authorization::ResourceAuthorization authorization(
        const AwsRequest& request, std::string_view action,
        std::string_view resource) const override;
    AwsResponse respond(AwsRequest request) const override;

  private:
    std::shared_ptr<services::sns::Sns> service_;
    protocol::reply::QueryReply query_;
};

}  // namespace quoravin::routes::sns
