#include "main/s3outposts_factory.hpp"

#include "routes/s3/s3_endpoint.hpp"
#include "routes/s3outposts/s3outposts_endpoint.hpp"
#include "services/s3control/s3control.hpp"

namespace quoravin {

BuiltService s3_outposts(Build& build) {
    auto control = build.shared.need<services::s3control::S3Control>("S3 Control");
    auto data = build.shared.find<routes::s3::S3Endpoint>();
    if (!data) throw Failure("S3 data endpoint unavailable");
    auto endpoint = std::make_shared<routes::s3outposts::S3OutpostsEndpoint>(std::move(control));
    endpoint->with_data_endpoint(std::move(data));
    return {"s3-outposts", std::move(endpoint)};
}

}  // namespace quoravin
