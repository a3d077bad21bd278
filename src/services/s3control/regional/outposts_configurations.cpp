// The configuration documents of Outposts buckets (tagging, versioning, lifecycle and
// replication), kept on their backing buckets (outposts_storage.hpp). Tagging, lifecycle and
// replication keep the S3 document and the client's JSON side by side; versioning is the
// ordinary S3 document alone. Every Put checks and rewrites its document before the backing
// bucket's gate is taken; the store is one commit under it.
#include "services/s3control/components.hpp"
#include "services/s3control/members.hpp"
#include "services/s3control/regional/component.hpp"
#include "services/s3control/regional/configuration_xml.hpp"
#include "services/s3control/regional/outposts_documents.hpp"
#include "services/s3control/regional/outposts_storage.hpp"
#include "services/s3control/regional/reachable.hpp"

namespace quoravin::services::s3control {

namespace {

using nlohmann::json;

// A document kept on the backing bucket: its S3 setting name and the input member and root
// element that carry it in a Put.
struct OutpostsDocument {
    // The key under which the storage writes, reads and deletes the document; all three must use
    // the same one.
    std::string_view setting;
    std::string_view member;
};

// The helpers tell these three apart by address (&document == &tagging), so they must be passed by
// reference. A copy with equal contents would slip past the checks and the replication rewrite.
constexpr OutpostsDocument tagging{"tagging", "Tagging"};
constexpr OutpostsDocument lifecycle{"lifecycle", "LifecycleConfiguration"};
constexpr OutpostsDocument replication{"replication", "ReplicationConfiguration"};

// The Outposts bucket the input's "Bucket" names, with its storage.
struct Documented {
    regional::OutpostsBucket bucket;
    // Borrowed from the Outposts component, never freed here, and valid only as long as that
    // component lives.
    const invocation::OutpostsStorage* storage = nullptr;
};

// Every operation here begins with this lookup. A missing, unknown or wrong-region ARN throws in
// it, so no setting is touched for a bucket that was not found.
Documented documented(ControlComponents& control, const Text& bucket, const std::string& region) {
    auto found = control.outposts().bucket(bucket, region);
    return {std::move(found), &control.outposts().storage()};
}

json get_document(ControlComponents& control, const OutpostsBucketName& input,
                  const std::string& region, const OutpostsDocument& document) {
    const auto [bucket, storage] = documented(control, input.bucket, region);
    // Reads back the client's JSON, not the S3 document. An absent setting throws the 404 that
    // belongs to its kind, so no empty case is handled here.
    auto stored = storage->setting(bucket.backing, document.setting);
    // Only replication is answered under its own name. A tag set comes back bare, as {"TagSet":
    // [...]}, just as it was kept.
    if (&document == &replication) return {{"ReplicationConfiguration", std::move(stored)}};
    return stored;
}

json delete_document(ControlComponents& control, const OutpostsBucketName& input,
                     const std::string& region, const OutpostsDocument& document) {
    const auto [bucket, storage] = documented(control, input.bucket, region);
    // Deleting a setting that is absent is no error, so the operation can be repeated.
    storage->delete_setting(bucket.backing, document.setting);
    return json::object();
}

json put_document(ControlComponents& control, const PutBucketDocument& input,
                  const std::string& region, const OutpostsDocument& document) {
    const auto [bucket, storage] = documented(control, input.bucket, region);
    const auto& sent = input.document;
    // The checks throw on a bad document, which leaves whatever was stored before in place.
    if (&document == &tagging) regional::documents::check_tagging(sent);
    if (&document == &lifecycle) regional::documents::check_lifecycle(sent);
    // For replication the S3 form differs from the one sent: access points become backing buckets.
    // For the others the two forms have the same content.
    const auto stored =
        &document == &replication ? control.outposts().replica_configuration(sent, bucket) : sent;
    // Both forms go in with one call, so what S3 acts on and what a Get answers cannot drift
    // apart. Tagging with {"TagSet": [{"Key": "k", "Value": "v"}]} is stored as that JSON and as
    // <Tagging><TagSet><Tag><Key>k</Key><Value>v</Value></Tag></TagSet></Tagging>.
    storage->put_setting(bucket.backing, document.setting,
                         regional::configuration_xml::node(document.member, stored), sent);
    return json::object();
}

}  // namespace

namespace regional {

json put_bucket_versioning(ControlComponents& control, const PutBucketVersioning& input,
                           const std::string& region) {
    const auto [bucket, storage] = documented(control, input.bucket, region);
    const auto& versioning = input.versioning_configuration;
    // Has to run before the store below, as it is the only check here on the status and the MFA
    // input.
    documents::check_versioning(input.mfa, versioning);
    // No client JSON goes along, so there is one source of truth for versioning, and the Get has
    // to derive its answer from it.
    storage->put_versioning(bucket.backing,
                            configuration_xml::node("VersioningConfiguration", versioning));
    return json::object();
}

json get_bucket_versioning(ControlComponents& control, const OutpostsBucketName& input,
                           const std::string& region) {
    const auto [bucket, storage] = documented(control, input.bucket, region);
    // Builds the answer from the S3 document. A bucket whose versioning was never set gives an
    // empty object, not a 404 as the other documents do.
    return documents::versioning_status(storage->versioning(bucket.backing));
}

json put_bucket_tagging(ControlComponents& control, const PutBucketTagging& input,
                        const std::string& region) {
    // The typed input passes as a PutBucketDocument; the constant given last decides the checks,
    // the setting name and the root element.
    return put_document(control, input, region, tagging);
}
json get_bucket_tagging(ControlComponents& control, const OutpostsBucketName& input,
                        const std::string& region) {
    return get_document(control, input, region, tagging);
}
json delete_bucket_tagging(ControlComponents& control, const OutpostsBucketName& input,
                           const std::string& region) {
    return delete_document(control, input, region, tagging);
}
json put_bucket_lifecycle(ControlComponents& control, const PutBucketLifecycleConfiguration& input,
                          const std::string& region) {
    return put_document(control, input, region, lifecycle);
}
json get_bucket_lifecycle(ControlComponents& control, const OutpostsBucketName& input,
                          const std::string& region) {
    return get_document(control, input, region, lifecycle);
}
json delete_bucket_lifecycle(ControlComponents& control, const OutpostsBucketName& input,
                             const std::string& region) {
    return delete_document(control, input, region, lifecycle);
}
json put_bucket_replication(ControlComponents& control, const PutBucketReplication& input,
                            const std::string& region) {
    return put_document(control, input, region, replication);
}
json get_bucket_replication(ControlComponents& control, const OutpostsBucketName& input,
                            const std::string& region) {
    return get_document(control, input, region, replication);
}
json delete_bucket_replication(ControlComponents& control, const OutpostsBucketName& input,
                               const std::string& region) {
    return delete_document(control, input, region, replication);
}

}  // namespace regional

// Turns the configuration a client sent into the one S3 stores. The rewriting itself is in
// documents::rewrite_replication, which reaches this component only through the lookups filled in
// here. The lambdas capture this, so they must not be used after the component is gone.
json regional::Outposts::replica_configuration(const json& configuration,
                                               const regional::OutpostsBucket& bucket) const {
    regional::documents::ReplicaLookups lookups;
    lookups.resolve = [this](std::string_view reference) {
        return access_points_.resolve(reference);
    };
    // Gives no result back, so a refused route can stop the rewrite only by throwing.
    lookups.route = [this](const models::s3control::AccessPointResolution& access_point) {
        route_allowed(access_point.bucket, access_point.arn);
    };
    lookups.outposts_resource = [this](const std::string& backing) {
        return dataplane_resource(backing, "");
    };
    // Unlike bucket(), this yields an empty result for an unknown ARN, which leaves the rewrite to
    // decide what a missing record means.
    lookups.record = [this](const std::string& arn) { return bucket_record(arn); };
    // Finds the destination's Outpost in its region first, then tests the origin of its route.
    // Nothing is returned: either step reports failure by throwing.
    lookups.replica_outpost = [this](const std::string& id, const std::string& region) {
        regional::reachable(outpost(id, region).route.origin);
    };
    return regional::documents::rewrite_replication(configuration, bucket, state_.account(),
                                                    lookups);
}

}  // namespace quoravin::services::s3control
