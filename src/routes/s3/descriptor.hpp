// The descriptors of the S3 family: S3 itself, the members whose rules the gateway keeps before
// they are built (directory buckets, Outposts, Object Lambda) and S3 Control, which shares S3's
// signing name. Pure functions; what they return is shared read-only.
#pragma once

#include <string>
#include <string_view>

#include "models/service_descriptor.hpp"

namespace quoravin::routes::s3 {

// The name the service is registered under.
inline constexpr std::string_view name = "s3";

// S3 around `endpoint` (none: the rules alone): unsigned bucket and object paths and the hosts
// its endpoint claims, streamed object bodies, its own error document.
models::service::ServiceDescriptor descriptor(models::service::EndpointHandle endpoint);

// A member of the family named `name` ("s3express", "s3-outposts", "s3-object-lambda") around
// `endpoint`: every call verified and decided, object bodies streamed unless `streams` is false.
models::service::ServiceDescriptor member_descriptor(std::string name, bool streams,
                                                     models::service::EndpointHandle endpoint);

// The "s3express" member around `endpoint`: the requests signed for directory buckets.
models::service::ServiceDescriptor express_descriptor(models::service::EndpointHandle endpoint);

// The "s3-outposts" member around `endpoint`: the S3 on Outposts endpoint API and the data
// calls signed for Outposts, answering browsers with their own rules.
models::service::ServiceDescriptor outposts_descriptor(models::service::EndpointHandle endpoint);

// The "s3-object-lambda" member around `endpoint`: WriteGetObjectResponse, not streamed.
models::service::ServiceDescriptor object_lambda_descriptor(models::service::EndpointHandle endpoint);

// S3 Control around `endpoint`: the calls signed for S3 or Outposts that carry its API path or
// the account header; keys nobody owns refused in every mode.
models::service::ServiceDescriptor control_descriptor(models::service::EndpointHandle endpoint);

}  // namespace quoravin::routes::s3
