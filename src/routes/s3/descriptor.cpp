#include "routes/s3/descriptor.hpp"

#include <algorithm>
#include <array>

#include "models/s3/operation.hpp"
#include "routes/gateway/registry_reads.hpp"
#include "routes/s3/actions.hpp"
#include "routes/s3/delete_authorization.hpp"
#include "routes/s3/post_upload.hpp"
#include "routes/s3control/actions.hpp"
#include "routes/s3control/judged.hpp"
#include "routes/s3family/codec.hpp"
#include "routes/s3family/encode.hpp"
#include "routes/s3outposts/s3outposts_endpoint.hpp"
#include "services/s3/families/families.hpp"

namespace quoravin::routes::s3 {

namespace {

using models::service::ServiceDescriptor;

// A bucket or object path: the path with its leading and trailing slashes removed is not empty.
bool bucket_path(const models::raw_call::RawCall& call) {
    static constexpr std::array<std::string_view, 6> methods = {"GET",  "PUT",    "HEAD",
                                                                "POST", "DELETE", "OPTIONS"};
    if (std::find(methods.begin(), methods.end(), call.method) == methods.end()) return false;
    return call.path.find_first_not_of('/') != std::string::npos;
}

// "CreateSession" and "WriteGetObjectResponse" hand out or answer with data on a verified
// caller's behalf. Judged on the request as it stands: as received, unless the streamed road
// has prepared it already (and judged its operation).
bool session_operation(const AwsRequest& request) {
    try {
        const auto name = models::s3::operation::of(request).name;
        return name == "CreateSession" || name == "WriteGetObjectResponse";
    } catch (const AwsError&) {
        return false;  // no S3 operation at all: the S3 front refuses it
    }
}

using models::audit::Operation;
namespace families = services::s3::families;

// A member of the family is named by its recognised operation; vector reads and writes are
// data events.
std::optional<Operation> family_operation(const AwsRequest& request) {
    if (!families::family(s3family::family_target(request))) return std::nullopt;
    try {
        auto found = families::classify(s3family::family_target(request));
        constexpr std::string_view vector_data[] = {"PutVectors", "GetVectors", "ListVectors",
                                                    "QueryVectors", "DeleteVectors"};
        bool data = found.family == "s3vectors" &&
                    std::find(std::begin(vector_data), std::end(vector_data), found.operation) !=
                        std::end(vector_data);
        return Operation{std::string(found.operation), found.read_only, !data};
    } catch (const AwsError&) {
        return std::nullopt;
    }
}

// S3 is named by its request classification (a call of a family member by the member's);
// object operations and multi-object deletes are data events.
std::optional<Operation> s3_operation(const AwsRequest& request) {
    if (families::family(s3family::family_target(request))) return family_operation(request);
    try {
        const auto classified = models::s3::operation::of(request);
        return Operation{std::string(classified.name), classified.read_only,
                         !classified.object_level && classified.name != "DeleteObjects"};
    } catch (const AwsError&) {
        return std::nullopt;
    }
}

// The action IAM's activity records name: the recognised operation, "Unknown" when the call
// names none.
std::string family_action(const AwsRequest& request) {
    try {
        return std::string(families::classify(s3family::family_target(request)).operation);
    } catch (const AwsError&) {
        return "Unknown";
    }
}

std::string s3_action(const AwsRequest& request) {
    if (families::family(s3family::family_target(request))) return family_action(request);
    try {
        return std::string(models::s3::operation::of(request).name);
    } catch (const AwsError&) {
        return "Unknown";
    }
}

// An S3 Control call the gateway judged: the operation its one decoding found.
const s3control::Judged* control_judgment(const AwsRequest& request) {
    const auto* judged = dynamic_cast<const s3control::Judged*>(request.operation.get());
    if (judged == nullptr || judged->refusal || judged->decoded.family != "s3control") {
        return nullptr;
    }
    return judged;
}

std::optional<Operation> control_operation(const AwsRequest& request) {
    if (const auto* judged = control_judgment(request)) {
        return Operation{std::string(judged->name), judged->read_only, true};
    }
    return family_operation(request);
}

std::string control_action(const AwsRequest& request) {
    if (const auto* judged = control_judgment(request)) return std::string(judged->name);
    if (families::family(s3family::family_target(request))) return family_action(request);
    return gateway::registry_reads::request_action(request);
}

// How the gateway's refusals reach S3's clients: its error document, with the signing refusals
// named as S3 names them.
AwsResponse error_document(const AwsError& error, const AwsRequest& request) {
    return s3family::encode::refusal(error, request);
}

// The IAM rows of S3's and S3 Express's calls.
void s3_rows(ServiceDescriptor& out) {
    out.needs_no_decision = actions::needs_no_decision;
    // S3's way back in for a bucket's owner: its root may read, replace and delete the bucket
    // policy whatever the policy says (directory buckets' under their own prefix).
    out.root_policy_calls = {out.name + ":GetBucketPolicy", out.name + ":PutBucketPolicy",
                             out.name + ":DeleteBucketPolicy"};
    out.actions = [](const AwsRequest& request, const std::string&)
        -> std::optional<std::vector<models::endpoint::PermissionTarget>> {
        return actions::targets(request);
    };
}

// What every member of the family shares.
ServiceDescriptor family_member(std::string name, models::service::EndpointHandle endpoint) {
    ServiceDescriptor out;
    out.name = std::move(name);
    out.endpoint = std::move(endpoint);
    out.errors.encode = error_document;
    // Wire.
    out.protocol = models::request::Protocol::Rest;
    return out;
}

}  // namespace

ServiceDescriptor descriptor(models::service::EndpointHandle endpoint) {
    // Browser uploads are answered by the endpoint once it is built.
    auto uploads = endpoint ? std::optional(post_upload::form_upload(endpoint)) : std::nullopt;
    auto out = family_member(std::string(name), std::move(endpoint));
    out.form_upload = std::move(uploads);
    out.takes_unsigned = true;
    out.unsigned_path = bucket_path;
    out.presigned_urls = true;
    out.streams = true;
    out.session_bound = session_operation;
    out.classify = models::s3::operation::judge;
    // A bucket named by the host is in the path only once the request is prepared.
    out.audit_prepared = true;
    out.cors_by_host = true;
    // A multi-object delete is decided object by object.
    out.item_authorization = delete_authorization::authorize;
    s3_rows(out);
    // CORS.
    out.own_cors = true;
    out.classification.operation = s3_operation;
    out.classification.action = s3_action;
    out.classification.identifiers = models::audit::Identifiers::bucket;
    out.classification.routed = true;
    // A copy or a completion that fails after its reply has begun answers 200 with an error.
    out.classification.errors_in_success = {"CopyObject", "UploadPartCopy",
                                            "CompleteMultipartUpload"};
    return out;
}

ServiceDescriptor member_descriptor(std::string name, bool streams,
                                    models::service::EndpointHandle endpoint) {
    auto out = family_member(std::move(name), std::move(endpoint));
    out.streams = streams;
    out.always_checked = true;
    out.session_bound = session_operation;
    out.classify = models::s3::operation::judge;
    out.audit_prepared = true;
    out.classification.action = s3_action;
    out.classification.operation = s3_operation;
    // Its calls are decided by S3's rows; the other members bring theirs once they are built.
    if (out.name == "s3express") s3_rows(out);
    return out;
}

ServiceDescriptor express_descriptor(models::service::EndpointHandle endpoint) {
    auto out = member_descriptor("s3express", true, std::move(endpoint));
    // Directory buckets answer browsers with their own rules, as S3's buckets do.
    out.own_cors = true;
    return out;
}

ServiceDescriptor outposts_descriptor(models::service::EndpointHandle endpoint) {
    auto out = member_descriptor("s3-outposts", true, std::move(endpoint));
    // The endpoint API under "/S3Outposts/" is a REST-JSON API; its buckets' data answers as S3.
    out.errors.encode = [](const AwsError& error, const AwsRequest& request) {
        return s3outposts::endpoint_api(request) ? s3outposts::control_error(error, request)
                                                 : error_document(error, request);
    };
    // Outposts buckets and endpoints answer browsers with their own rules.
    out.own_cors = true;
    return out;
}

ServiceDescriptor object_lambda_descriptor(models::service::EndpointHandle endpoint) {
    return member_descriptor("s3-object-lambda", false, std::move(endpoint));
}

ServiceDescriptor control_descriptor(models::service::EndpointHandle endpoint) {
    auto out = family_member("s3control", std::move(endpoint));
    // Directory buckets' control calls (ListAccessPointsForDirectoryBuckets) are signed for
    // "s3express".
    out.takes_signed = {"s3", "s3-outposts", "s3outposts", "s3express"};
    out.takes_over = [](const models::raw_call::RawCall& call) {
        return (call.path.size() > 10 && call.path.starts_with("/v20180820/")) ||
               call.header("x-amz-account-id").has_value();
    };
    out.strict_keys = true;
    // Every call is decoded once, when it is judged; the endpoint and its targets read that.
    out.classify =
        [](const AwsRequest& request) -> std::shared_ptr<const models::request::Operation> {
        return s3control::judge(request);
    };
    out.actions = [](const AwsRequest& request, const std::string& account)
        -> std::optional<std::vector<models::endpoint::PermissionTarget>> {
        return s3control::permission_targets(account, request);
    };
    out.classification.operation = control_operation;
    out.classification.action = control_action;
    // The other members, which have no descriptor of their own yet.
    out.classification.also = {"s3outposts"};
    return out;
}

}  // namespace quoravin::routes::s3
