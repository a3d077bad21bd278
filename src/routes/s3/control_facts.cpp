/*
 * Gathers from a request the facts that S3 Control's checks read. Plain values are taken over at
 * once, while S3's resource side is left as a callback. The overload with an explicit operation
 * does the work; the other settles the operation first and hands it on.
 */
#include "routes/s3/control_facts.hpp"

#include "models/internal_headers.hpp"
#include "models/s3/operation.hpp"
#include "routes/s3/request_facts.hpp"
#include "services/s3/access_control/access_control.hpp"
#include "services/s3/components.hpp"

namespace quoravin::routes::s3 {

namespace {

// Whether the lower-case header name asks for an ACL, a condition or Object Lock.
bool acl_condition_or_lock(std::string_view name) {
    // The prefixes end in "-", so "x-amz-grant" or "x-amz-object-lock" alone does not count.
    return name == "x-amz-acl" || name.starts_with("x-amz-grant-") || name == "if-match" ||
           name == "if-none-match" || name == "if-modified-since" ||
           name == "if-unmodified-since" || name.starts_with("x-amz-object-lock-");
}

}  // namespace

models::s3control::DataRequest control_facts(const AwsRequest& request,
                                             const models::request::Operation& operation,
                                             const services::s3::S3Components& s3) {
    models::s3control::DataRequest facts;
    facts.service = request.service.as_str();
    facts.operation = operation;
    facts.anonymous = request.anonymous;
    // One pass over the headers, whose names are lower-case.
    for (const auto& [name, value] : request.headers) {
        // A header that is absent leaves its fact unset.
        if (name == models::request::verified_arn_header) {
            facts.principal = value;
        } else if (name == models::request::peer_ip_header) {
            facts.source_ip = value;
        } else if (name == models::request::s3_access_point_header) {
            facts.access_point = value;
        } else if (acl_condition_or_lock(name)) {
            facts.acl_condition_or_lock = true;
        }
    }
    // request_facts runs anew at each call, so a check that never asks for the resource side costs
    // nothing.
    facts.bucket_side = [&s3, &request](const std::string& resource) {
        return s3.access_control().authorization(request_facts(request), resource);
    };
    return facts;
}

models::s3control::DataRequest control_facts(const AwsRequest& request,
                                             const services::s3::S3Components& s3) {
    // An operation judged earlier wins over a new classification. Below, the classifier's result
    // lives until the call returns, by which time the facts hold their own operation.
    if (request.operation) return control_facts(request, *request.operation, s3);
    return control_facts(request, *models::s3::operation::judge(request), s3);
}

}  // namespace quoravin::routes::s3
