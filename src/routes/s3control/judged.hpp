// The judgment of an S3 Control request: the S3-family codec decodes the request once, when the
// gateway judges its operation, and the endpoint, its permission targets and its authorization
// all read that one decoding from the request. Immutable once made; safe to share.
#pragma once

#include <memory>

#include "models/error.hpp"
#include "models/request.hpp"
#include "routes/s3family/codec.hpp"

namespace quoravin::routes::s3control {

using models::request::AwsRequest;

// The operation the codec recognised (its name and whether it only reads) with the decoded
// request; for a request that does not decode, no name and the codec's refusal.
struct Judged final : models::request::Operation {
    s3family::Decoded decoded;

    // The decoded request; throws the refusal.
    const s3family::Decoded& get() const;
};

// Decodes `request`. Never throws.
std::shared_ptr<const Judged> judge(const AwsRequest& request);

// The judgment the request carries, or a new one for a request judged nowhere (or by another
// classifier).
std::shared_ptr<const Judged> judged_of(const AwsRequest& request);

}  // namespace quoravin::routes::s3control
