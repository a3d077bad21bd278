// AcmEndpoint: the certificate manager's request layer over JSON 1.1 ("x-amz-target"
// "CertificateManager.<Operation>", a JSON object as body). It admits the call, decodes the
// members of its operation, calls the CertificateManager and answers with its reply (paging
// ListCertificates) or its error. Keeps no state of its own; safe for concurrent requests.
#pragma once

#include <memory>
#include <string_view>

#include "models/endpoint.hpp"
#include "routes/protocol/json_endpoint.hpp"

namespace quoravin::services::acm {
class CertificateManager;
}

namespace quoravin::routes::acm {

// What "x-amz-target" carries before "." and the operation's name.
inline constexpr std::string_view target_prefix = "CertificateManager";

class AcmEndpoint final : public protocol::JsonEndpoint<services::acm::CertificateManager> {
  public:
    using JsonEndpoint::JsonEndpoint;

    AwsResponse respond(AwsRequest request) const override;
};

}  // namespace quoravin::routes::acm
