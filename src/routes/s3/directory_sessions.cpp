// CreateSession: the short-lived credentials of one directory bucket, issued by IAM for the
// verified caller. Stateless; the S3 service object and IAM do their own locking.
#include <nlohmann/json.hpp>

#include "models/date_time.hpp"
#include "models/s3/arns.hpp"
#include "models/xml.hpp"
#include "routes/s3/directory.hpp"
#include "routes/s3/request_facts.hpp"
#include "routes/s3family/encode.hpp"
#include "services/iam/components.hpp"
#include "services/iam/sessions/component.hpp"
#include "services/s3/access_control/access_control.hpp"
#include "services/s3/components.hpp"
#include "services/s3/directory/directory_buckets.hpp"
#include "services/s3/directory/records.hpp"

namespace quoravin::routes::s3::directory {

using models::error::AwsError;
using nlohmann::json;

namespace {

// The scope of a session on an existing bucket; a missing bucket whose name is a valid directory
// bucket name of a zone served in the request's region gets the scope of a bucket about to be
// created ("creating" true, with a new token as its "incarnation" that the bucket keeps as its
// creator when this session creates it), so that a client signing
// CreateBucket with session credentials can fetch them first. Any other missing bucket answers
// its "NoSuchBucket".
json session_scope(const services::s3::S3Components& s3, const AwsRequest& request,
                   std::string_view bucket) {
    const auto region = request.region.name();
    try {
        const auto record = s3.bucket(bucket);
        const auto facts = services::s3::directory::metadata(*record);
        if (!facts) {
            throw AwsError("InvalidRequest", "CreateSession requires directory bucket", 400);
        }
        return json{{"bucket", bucket},
                    {"bucket_arn", services::s3::directory::arn(s3.account(), *record)},
                    {"encryption", "AES256"},
                    {"incarnation", facts->incarnation},
                    {"region", record->region},
                    {"zone", facts->zone}};
    } catch (const AwsError& missing) {
        if (missing.code != "NoSuchBucket") throw;
        const auto zone = services::s3::directory::name_zone(bucket);
        if (!zone) throw;
        try {
            s3.directory().check_directory_name(bucket, region, *zone);
        } catch (const AwsError&) {
            throw missing;
        }
        return json{{"bucket", bucket},
                    {"bucket_arn", services::s3::directory::arn(s3.account(), region, bucket)},
                    {"creating", true},
                    {"encryption", "AES256"},
                    {"incarnation", s3.ids().uuid()},
                    {"region", region},
                    {"zone", *zone}};
    }
}

}  // namespace

AwsResponse create_session(services::s3::S3Components& s3,
                           const services::iam::directory::IamComponents* iam,
                           const AwsRequest& request, std::string_view bucket) {
    if (!request.body.view().empty()) {
        throw AwsError("InvalidRequest", "CreateSession has no body", 400);
    }
    if (iam == nullptr) {
        throw AwsError("NotImplemented", "Directory credential provider unavailable", 501);
    }
    const auto arn = request.header("x-quoravin-verified-arn");
    const auto key = request.header("x-quoravin-verified-access-key");
    if (!arn || !key) throw AwsError("AccessDenied", "Verified credentials required", 403);
    const models::caller_authority::VerifiedIdentity caller{
        std::string(request.header("x-quoravin-verified-user").value_or("")), std::string(*arn),
        std::string(*key)};

    auto scope = session_scope(s3, request, bucket);
    const auto asked = request.header("x-amz-create-session-mode");
    const std::string mode(asked.value_or("ReadWrite"));
    if (mode != "ReadOnly" && mode != "ReadWrite") {
        throw AwsError("InvalidArgument", "Invalid SessionMode", 400);
    }
    const auto sse = request.header("x-amz-server-side-encryption");
    if ((sse && *sse != "AES256") ||
        request.header("x-amz-server-side-encryption-aws-kms-key-id") ||
        request.header("x-amz-server-side-encryption-context") ||
        request.header("x-amz-server-side-encryption-bucket-key-enabled")) {
        throw AwsError("NotImplemented",
                       "Local directory sessions support AES256 without KMS overrides", 501);
    }

    auto authorization =
        s3.access_control().authorization(request_facts(request), models::s3::bucket_arn(bucket));
    const auto issue = [&](const std::string& chosen) {
        auto binding = scope;
        binding["mode"] = chosen;
        auto context = authorization;
        context.context["s3express:SessionMode"] = {chosen};
        return iam->sessions().issue_directory_session(caller, std::move(binding),
                                                       std::move(context));
    };
    std::optional<services::iam::sessions::RoleSession> issued;
    try {
        issued = issue(mode);
    } catch (const AwsError& error) {
        // A caller allowed only read access receives a read-only session when it named no mode.
        if (error.code != "AccessDenied" || asked) throw;
        issued = issue("ReadOnly");
    }
    XmlNode credentials("Credentials");
    credentials.add_text("AccessKeyId", issued->key)
        .add_text("SecretAccessKey", issued->secret)
        .add_text("SessionToken", issued->token)
        .add_text("Expiration",
                  models::date_time::rfc3339(issued->expires, models::date_time::Zone::Numeric));
    XmlNode result("CreateSessionResult");
    result.add_child(std::move(credentials));
    return s3family::encode::xml(std::move(result)).with_header("x-amz-server-side-encryption", "AES256");
}

}  // namespace quoravin::routes::s3::directory
