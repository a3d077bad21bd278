/*
 * Translates an S3 request into the IAM action and resource pairs that have to be allowed for it.
 * `targets` splits the path, decodes the key and classifies the operation; a multi-object delete
 * then takes its pairs from the XML body, and other operations start with their own action and
 * gain further pairs from headers. Requests that cannot be classified or read clearly are refused
 * rather than given a partial list.
 */
#include "routes/s3/actions.hpp"

#include <algorithm>

#include "models/authorization.hpp"
#include "models/s3/arns.hpp"
#include "models/s3/keys.hpp"
#include "models/s3/operation.hpp"
#include "models/xml_reader.hpp"
#include "routes/s3/transport.hpp"

namespace quoravin::routes::s3::actions {

namespace {

using models::authorization::not_authorized;

namespace xml_reader = models::xml_reader;

// Decides whether ACL and object-lock headers add targets. Other operations, such as uploading a
// part, get none from those headers.
bool creates_object(std::string_view operation) {
    return operation == "PutObject" || operation == "CopyObject" ||
           operation == "CreateMultipartUpload";
}

// Only the presence of a header counts, not its value: even `x-amz-acl: private` asks for the ACL
// permission.
bool grants_acl(const AwsRequest& request) {
    return request.headers.contains("x-amz-acl") ||
           std::any_of(request.headers.begin(), request.headers.end(),
                       [](const auto& header) { return header.first.starts_with("x-amz-grant-"); });
}

// One target per `Object` of the delete document, on the key exactly as sent.
Targets delete_targets(const AwsRequest& request, const std::string& bucket_arn) {
    const auto document = xml_reader::read(request.body.view());
    if (!document) throw not_authorized();
    Targets targets;
    // Visits elements at any depth and compares names without their namespace prefix, so a nested
    // `x:Object` counts as well.
    xml_reader::for_each_element(*document, [&](const pugi::xml_node& element) {
        if (xml_reader::local_name(element) != "Object") return;
        pugi::xml_node key, version;
        for (const auto& child : element.children()) {
            if (child.type() != pugi::node_element) continue;
            const auto name = xml_reader::local_name(child);
            // The first Key wins. For VersionId mere presence matters, since it selects the action
            // and its text is not used.
            if (name == "Key" && !key) key = child;
            if (name == "VersionId") version = child;
        }
        const auto text = key ? xml_reader::text(key) : std::nullopt;
        // One Object without key text refuses the whole request, not just that entry.
        if (!text) throw not_authorized();
        targets.push_back({version ? "s3:DeleteObjectVersion" : "s3:DeleteObject",
                           bucket_arn + "/" + std::string(*text)});
    });
    // A document without any Object would otherwise yield an empty list, leaving nothing to decide
    // on.
    if (targets.empty()) throw not_authorized();
    return targets;
}

// The read of a copy's source: its object, and its version when the source names one.
models::endpoint::PermissionTarget copy_source_target(std::string_view header) {
    const auto source = models::s3::keys::copy_source(header);
    // A source query other than a lone versionId is refused: `?other=1` fails, and so does
    // `?versionId=1&partNumber=2`.
    if (!source.plain_query()) throw not_authorized();
    return {source.names_version() ? "s3:GetObjectVersion" : "s3:GetObject", source.arn()};
}

}  // namespace

bool needs_no_decision(const AwsRequest& request) {
    try {
        return models::s3::operation::of(request).name == "CreateSession";
    } catch (const AwsError&) {
        // An unclassifiable request gets no exemption; it goes on to `targets`.
        return false;
    }
}

Targets targets(const AwsRequest& request) {
    const auto address = transport::address(request.path);
    // Both views point into `address`, which therefore has to live as long as they do.
    const std::string_view bucket = address.bucket;
    const std::string_view raw_key = address.key;
    if (bucket.empty()) {
        if (request.method == "GET") return {{"s3:ListAllMyBuckets", "*"}};
        throw not_authorized();
    }
    // Only the key is decoded: "/b%41/a%20b" keeps the bucket "b%41" and gives the key "a b". This
    // comes before classification, so an undecodable key reports its own error instead of a
    // refusal.
    const auto key = models::s3::keys::decode(raw_key);
    const auto bucket_arn = models::s3::bucket_arn(bucket);
    const auto resource = key.empty() ? bucket_arn : models::s3::object_arn(bucket, key);

    models::s3::operation::Operation operation;
    try {
        operation = models::s3::operation::of(request);
    } catch (const AwsError&) {
        throw not_authorized();
    }
    if (operation.name == "DeleteObjects") return delete_targets(request, bucket_arn);

    const bool versioned = models::s3::operation::versioned(request);
    const auto action = "s3:" + std::string(operation.iam_action(versioned));
    Targets targets = {{action, resource}};
    if (const auto access_point = request.header("x-quoravin-s3-access-point")) {
        // Added beside the bucket's target, not in place of it. For key "k" and access point
        // "arn:ap" the resource is "arn:ap/object/k"; without a key it is the access point itself.
        targets.push_back({action, key.empty() ? *access_point : *access_point + "/object/" + key});
    }
    if (grants_acl(request)) {
        if (creates_object(operation.name)) targets.push_back({"s3:PutObjectAcl", resource});
        if (operation.name == "CreateBucket") targets.push_back({"s3:PutBucketAcl", resource});
    }
    // An absent header compares unequal to "true", and so does "True"; neither adds the target.
    if (request.header("x-amz-bypass-governance-retention") == "true")
        targets.push_back({"s3:BypassGovernanceRetention", resource});
    if (creates_object(operation.name)) {
        if (request.headers.contains("x-amz-object-lock-mode") ||
            request.headers.contains("x-amz-object-lock-retain-until-date")) {
            targets.push_back({"s3:PutObjectRetention", resource});
        }
        if (request.headers.contains("x-amz-object-lock-legal-hold"))
            targets.push_back({"s3:PutObjectLegalHold", resource});
    }
    // The attributes action alone is not enough: reading the same object, or the same version of
    // it, is required too.
    if (operation.name == "GetObjectAttributes")
        targets.push_back({versioned ? "s3:GetObjectVersion" : "s3:GetObject", resource});
    // Not tied to an operation name, so copying into a part also needs read access to its source.
    if (const auto source = request.header("x-amz-copy-source"))
        targets.push_back(copy_source_target(*source));
    return targets;
}

}  // namespace quoravin::routes::s3::actions
