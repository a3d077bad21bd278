// The facts of an S3 request that S3 Control's data-plane checks read (an access point's rules,
// the resource side of a decision through one, the admission of Outposts data), decoded from the
// request as the gateway prepared it. Pure functions; safe from any thread.
#pragma once

#include "models/request.hpp"
#include "models/s3control/data_request.hpp"
#include "services/s3/forward.hpp"

namespace quoravin::routes::s3 {

// The facts of `request`, whose S3 operation the caller judged as `operation`: its signing name,
// whether it is anonymous, its verified caller, client address and access point from the
// gateway's headers, whether a header asks for an ACL ("x-amz-acl", "x-amz-grant-*"), a condition
// ("if-match", "if-none-match", "if-modified-since", "if-unmodified-since") or Object Lock
// ("x-amz-object-lock-*"), and S3's resource side on the request's facts (request_facts.hpp),
// read from `s3` when a check asks. Valid while `request` and `s3` are. Never throws.
models::s3control::DataRequest control_facts(const AwsRequest& request,
                                             const models::request::Operation& operation,
                                             const services::s3::S3Components& s3);
// The same with the operation judged for the request (AwsRequest::operation), else as S3's
// classifier judges it now, its refusal kept.
models::s3control::DataRequest control_facts(const AwsRequest& request,
                                             const services::s3::S3Components& s3);

}  // namespace quoravin::routes::s3
