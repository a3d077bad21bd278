// The one decoding of an S3 Vectors call: the gateway judges the call once (the descriptor's
// `classify`), decoding its method, path, query and body into the operation and its JSON members,
// and every reader after (the IAM rows, the endpoint's authorization and answer, the audit) takes
// the decoding from that judgment, so a body of up to 20 MiB is parsed once. Immutable once made;
// safe to share.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <string_view>

#include "models/error.hpp"
#include "models/request.hpp"
#include "routes/s3family/judgment.hpp"

namespace quoravin::routes::s3vectors {

// The largest body a call may carry; one byte more answers 413.
inline constexpr std::size_t max_body = 20'971'520;

struct Decoded {
    std::string_view operation;  // a name of operations::names
    nlohmann::json input;        // always an object
};

// What the decoder made of a call: the decoded operation, or its refusal.
using Decoding = s3family::Decoding<Decoded>;

// Decodes a call. Throws "ValidationException" "Request exceeds 20 MiB" (413), "Invalid S3
// Vectors REST request" (400) and "NotImplementedException" "Unknown S3 Vectors path" (501).
Decoded decode_request(const AwsRequest& request);

// The operation a call's method and path name, its query and body unread (the audit's name of a
// call that may still be refused); empty for none.
std::string_view routed_operation(const AwsRequest& request);

// The judgment of a call, which keeps its decoding.
struct Judged final : models::request::Operation {
    Decoding decoding;
};

// The descriptor's classifier: decodes the call once.
std::shared_ptr<const models::request::Operation> classify(const AwsRequest& request);
// The decoding of the call's judgment, or a new one for a call judged nowhere.
std::shared_ptr<const Decoding> decoding_of(const AwsRequest& request);

}  // namespace quoravin::routes::s3vectors
