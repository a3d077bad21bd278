// KmsEndpoint: the KMS request layer over JSON 1.1 ("x-amz-target" "TrentService.<Operation>").
// It admits the call (request.hpp), requires the caller the gateway verified, calls one Kms
// operation and answers with its reply; KMS itself decides whether the caller may. Keeps no
// state of its own; safe for concurrent requests.
#pragma once

#include <memory>
#include <string_view>

#include "models/endpoint.hpp"
#include "routes/protocol/json_endpoint.hpp"

namespace quoravin::services::kms {
class Kms;
}

namespace quoravin::routes::kms {

inline constexpr std::string_view target_prefix = "TrentService";

class KmsEndpoint final : public protocol::JsonEndpoint<services::kms::Kms> {
  public:
    using JsonEndpoint::JsonEndpoint;

    AwsResponse respond(AwsRequest request) const override;
};

}  // namespace quoravin::routes::kms
