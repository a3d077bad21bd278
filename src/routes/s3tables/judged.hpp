// The judgment of an S3 Tables call: the gateway judges each call once (the descriptor's
// `classify`), decoding it with the S3-family codec, and every reader after it (the IAM rows,
// the endpoint, the audit) takes the decoding from that judgment. Immutable once made; safe to
// share.
#pragma once

#include <memory>
#include <optional>

#include "models/error.hpp"
#include "models/request.hpp"
#include "routes/s3family/codec.hpp"

namespace quoravin::routes::s3tables {

// The decoded call, or (in `refusal`) the codec's refusal; a call of no operation of the family
// is refused with "NotImplementedException" "Unknown S3 Tables operation" (501).
struct Judged final : models::request::Operation {
    std::optional<s3family::Decoded> decoded;

    // The decoded call; throws the refusal.
    const s3family::Decoded& get() const;
};

// The descriptor's classifier: decodes the call; a call of another family, or of none, keeps
// no operation name. Never throws.
std::shared_ptr<const models::request::Operation> classify(const AwsRequest& request);

// The judgment the call carries, or a new one for a call judged nowhere (or by another
// classifier).
std::shared_ptr<const Judged> judged_of(const AwsRequest& request);

}  // namespace quoravin::routes::s3tables
