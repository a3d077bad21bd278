// ToyEndpoint: the toy service's request layer over JSON 1.1 ("x-amz-target" names the
// operation, the body is its input). Keeps no state of its own; safe for concurrent requests.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/endpoint.hpp"
#include "routes/protocol/reply.hpp"

namespace quoravin::services::toy {
class Toy;
}

namespace quoravin::routes::toy {

// What "x-amz-target" carries before the operation's name.
inline constexpr std::string_view target_prefix = "Toy_20250101.";

// The operation a call names: its target without the prefix; none for another target.
std::optional<std::string> operation_of(const AwsRequest& request);

class ToyEndpoint final : public models::endpoint::Endpoint {
  public:
    explicit ToyEndpoint(std::shared_ptr<services::toy::Toy> service);

    models::request::Protocol protocol(const AwsRequest& request) const override;
    AwsResponse respond(AwsRequest request) const override;

  private:
    std::shared_ptr<services::toy::Toy> service_;
    protocol::reply::JsonReply reply_{"application/x-amz-json-1.1"};
};

}  // namespace quoravin::routes::toy
