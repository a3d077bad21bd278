// Who may read a bucket as a web site, and who pays for a request: the Requester Pays setting,
// the charge (or refusal) of one request under it, and the decision on an anonymous website
// read. Free functions over bucket copies taken through the S3 service; they keep no state and
// change nothing, so any thread may call them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "models/error.hpp"
#include "models/s3/operation.hpp"
#include "services/s3/forward.hpp"

namespace quoravin::services::s3::website {

// True when the bucket's "requestPayment" document is readable XML in which some "Payer"
// element, at any depth, has the text "Requester". Throws the bucket lookup's error
// ("NoSuchBucket").
bool requester_pays(const S3Components& s3, std::string_view bucket);

// What a request says of who pays for it, read once by the request layer: its
// "x-amz-request-payer" and "x-amz-copy-source" headers as sent, whether it is unsigned, and the
// caller the gateway verified (its ARN).
struct Payment {
    std::optional<std::string> payer;
    std::optional<std::string> copy_source;
    bool anonymous = false;
    std::optional<std::string> caller;
};

// Checks the payer against the Requester Pays setting of the request's bucket and of its copy
// source's bucket; true when the requester is charged. Throws "InvalidArgument"
// "Invalid request payer" for any value but "requester" (every request, with or without a
// bucket), "AccessDenied" for an anonymous request or a caller of another account without the
// header on a Requester Pays bucket, "InvalidArgument" "Invalid UTF-8 in key" for a copy source
// that does not decode. Only data operations are charged; a missing bucket is left to the
// operation.
bool request_charge(const S3Components& s3, const Payment& payment, std::string_view bucket,
                    const models::s3::operation::Operation& operation);

// An anonymous website read of `key` in `bucket`: refused ("AccessDenied") for a Requester Pays
// bucket or under the bucket's RestrictPublicBuckets, else decided as an anonymous GetObject.
// Throws the bucket lookup's error or the refusal.
void authorize(S3Components& s3, std::string_view bucket, std::string_view key);

}  // namespace quoravin::services::s3::website
