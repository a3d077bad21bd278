// DataRequest: the facts of one S3 data request that S3 Control's checks of it read (an access
// point's own rules and the resource side of the decision through it, the admission of a request
// to Outposts data), decoded once by S3's request layer (routes/s3/control_facts.hpp) or made by
// the S3 service for the checks it makes itself (replication); each check reads only the facts it
// names. A plain value but for `bucket_side`, which is valid for the call it is handed to only.
#pragma once

#include <functional>
#include <optional>
#include <string>

#include "models/authorization.hpp"
#include "models/request.hpp"

namespace quoravin::models::s3control {

struct DataRequest {
    // The signing name the request is signed for ("s3", "s3-outposts" …).
    std::string service;
    // The S3 operation it asks for as S3's classifier judges it, or the classifier's refusal.
    request::Operation operation;
    // It carries no signature at all.
    bool anonymous = false;
    // The caller the gateway verified (her ARN), if any.
    std::optional<std::string> principal;
    // The client's address as the gateway saw it.
    std::optional<std::string> source_ip;
    // The ARN of the access point it came through, if any.
    std::optional<std::string> access_point;
    // It asks for an ACL or grants, a condition, or Object Lock, in its headers.
    bool acl_condition_or_lock = false;
    // S3's resource side of the request's decision on a bucket or object ARN (the bucket policy
    // and the condition keys of the request and of the stored state), asked only when a check
    // needs it; empty without S3, which reads as no policies and no keys. Throws S3's AwsError.
    std::function<authorization::ResourceAuthorization(const std::string& resource)> bucket_side;
};

}  // namespace quoravin::models::s3control
