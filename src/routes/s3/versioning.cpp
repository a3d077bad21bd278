/*
 * Reads the versioning side of S3 requests: the state a body asks for, the MFA proof a caller
 * offers, and whether a delete aims at a stored version. `put` passes the parsed body and the
 * proof to the lock service in one call, whereas `deletes_version` judges from the request alone
 * and calls no service.
 */
#include "routes/s3/versioning.hpp"

#include "models/internal_headers.hpp"
#include "models/s3/operation.hpp"
#include "models/xml_reader.hpp"
#include "routes/s3family/encode.hpp"
#include "services/s3/components.hpp"
#include "services/s3/protection/locks.hpp"

namespace quoravin::routes::s3::versioning {

namespace {

// Presence is all that counts: "?versionId=" with an empty value is still a match.
bool has_parameter(const AwsRequest& request, std::string_view name) {
    for (const auto& [parameter, value] : request.query) {
        if (parameter == name) return true;
    }
    return false;
}

}  // namespace

services::s3::versioning::MfaProof mfa_proof(const AwsRequest& request) {
    services::s3::versioning::MfaProof proof;
    proof.caller = request.header(models::request::verified_arn_header);
    if (const auto header = request.header("x-amz-mfa")) {
        proof.code = services::s3::versioning::mfa_code(*header);
    }
    return proof;
}

bool deletes_version(const AwsRequest& request) {
    if (request.method == "DELETE" && has_parameter(request, "versionId")) {
        try {
            return models::s3::operation::of(request).name == "DeleteObject";
        } catch (const AwsError&) {
            // A request that cannot be classified counts as deleting no version; the error goes no
            // further than this.
            return false;
        }
    }
    if (request.method == "POST" && has_parameter(request, "delete")) {
        // The header alone decides, so the body is then not parsed at all.
        if (request.headers.contains("x-amz-mfa")) return true;
        const auto document = models::xml_reader::read(request.body.view());
        return document && models::xml_reader::find(*document, "VersionId");
    }
    return false;
}

AwsResponse put(const services::s3::S3Components& s3, const AwsRequest& request,
                std::string_view bucket) {
    s3.locks().put_versioning(bucket, services::s3::versioning::parse(request.body.view()),
                              mfa_proof(request));
    return s3family::encode::empty(200);
}

}  // namespace quoravin::routes::s3::versioning
