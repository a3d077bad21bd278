// The one decoding of an S3 Files call: the gateway judges the call once (the descriptor's
// `classify`), decoding it with the S3-family codec, and every reader after (the IAM rows, the
// endpoint, the audit) takes the decoding from that judgment. Immutable once made; safe to share.
#pragma once

#include <memory>

#include "models/request.hpp"
#include "routes/s3family/codec.hpp"
#include "routes/s3family/judgment.hpp"

namespace quoravin::routes::s3files {

// What the codec made of a call: the decoded operation, or its refusal.
using Decoding = s3family::Decoding<s3family::Decoded>;

// The judgment of a call, which keeps its decoding.
struct Judged final : models::request::Operation {
    Decoding decoding;
};

// The descriptor's classifier: decodes the call once; a call of an operation outside the
// endpoint's list keeps no name.
std::shared_ptr<const models::request::Operation> classify(const AwsRequest& request);

// The decoding of the call's judgment, or a new one for a call judged nowhere.
std::shared_ptr<const Decoding> decoding_of(const AwsRequest& request);

}  // namespace quoravin::routes::s3files
