#include "routes/s3/control_facts.hpp"

#include <algorithm>

#include "models/internal_headers.hpp"
#include "models/s3/operation.hpp"
#include "routes/s3/request_facts.hpp"
#include "services/s3/access_control/access_control.hpp"
#include "services/s3/components.hpp"

namespace quoravin::routes::s3 {

namespace {

// Whether the lower-case header name asks for an ACL, a condition or Object Lock.
bool acl_condition_or_lock(std::string_view name) {
    return name == "x-amz-acl" || name.starts_with("x-amz-grant-") || name == "if-match" ||
           name == "if-none-match" || name == "if-modified-since" ||
           name == "if-unmodified-since" || name.starts_with("x-amz-object-lock-");
}

}  // namespace

models::s3control::DataRequest control_facts(const AwsRequest& request,
                                             const services::s3::S3Components& s3) {
    models::s3control::DataRequest facts;
    facts.service = request.service.as_str();
    facts.operation =
        request.operation ? *request.operation : *models::s3::operation::judge(request);
    facts.anonymous = request.anonymous;
    facts.principal = request.header(models::request::verified_arn_header);
    facts.source_ip = request.header(models::request::peer_ip_header);
    facts.access_point = request.header(models::request::s3_access_point_header);
    facts.acl_condition_or_lock =
        std::any_of(request.headers.begin(), request.headers.end(),
                    [](const auto& header) { return acl_condition_or_lock(header.first); });
    facts.bucket_side = [&s3, &request](const std::string& resource) {
        return s3.access_control().authorization(request_facts(request), resource);
    };
    return facts;
}

}  // namespace quoravin::routes::s3
