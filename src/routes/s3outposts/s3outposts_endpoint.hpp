// S3OutpostsEndpoint: the request layer of the calls signed for "s3-outposts". Paths under
// "/S3Outposts/" are the endpoint API, decoded by the S3-family codec, executed by
// s3control::answer_outposts (routes/s3control/table.hpp) and answered in REST-JSON; every other
// call is an S3 data request handed unchanged to the data endpoint (S3's), the streamed road
// included. Holds no state; immutable once linked, safe for concurrent requests.
#pragma once

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "models/endpoint.hpp"

namespace quoravin::services::s3control {
class S3Control;
}

namespace quoravin::routes::s3outposts {

class S3OutpostsEndpoint final : public models::endpoint::Endpoint {
  public:
    explicit S3OutpostsEndpoint(std::shared_ptr<services::s3control::S3Control> control);

    // Links the data endpoint, in place of any linked before. Before the layer is shared.
    S3OutpostsEndpoint& with_data_endpoint(std::shared_ptr<models::endpoint::Endpoint> data);

    bool handles_host(std::string_view host) const override;
    // The endpoint API: one target (actions.hpp), or the decoding's refusal. Other calls: the
    // data endpoint's; without one "NotImplemented" (501) "Outposts data-plane provider
    // unavailable".
    std::optional<std::vector<models::endpoint::PermissionTarget>> permission_targets(
        const AwsRequest& request) const override;
    models::authorization::ResourceAuthorization authorization(
        const AwsRequest& request, std::string_view action,
        std::string_view resource) const override;
    void request_finished(const AwsRequest& request, const AwsResponse& response) const override;
    void prepare_request(AwsRequest& request) const override;
    bool streams(const AwsRequest& request) const override;
    models::body_stream::StreamReply respond_stream(
        AwsRequest request, models::body_stream::BodyReader& body,
        std::unique_ptr<models::chunk_signature::ChunkSignature> chain) const override;
    AwsResponse respond(AwsRequest request) const override;

  private:
    // The data endpoint, when the call is not for the endpoint API and one is linked.
    const models::endpoint::Endpoint* data_for(const AwsRequest& request) const;
    AwsResponse respond_api(const AwsRequest& request) const;

    std::shared_ptr<services::s3control::S3Control> control_;
    std::shared_ptr<models::endpoint::Endpoint> data_;
};

// Whether the call is for the endpoint API: its path begins exactly with "/S3Outposts/".
bool endpoint_api(const AwsRequest& request);

// The REST-JSON error reply of the endpoint API: `error`'s message and status, its code read
// as this API's ("NotFound" → "ResourceNotFoundException", "AccessDenied" →
// "AccessDeniedException", "InvalidRequest" → "ValidationException"), no detail.
AwsResponse control_error(const AwsError& error, const AwsRequest& request);

}  // namespace quoravin::routes::s3outposts
