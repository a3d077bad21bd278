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
    std::string_view setting;
    std::string_view member;
};

constexpr OutpostsDocument tagging{"tagging", "Tagging"};
constexpr OutpostsDocument lifecycle{"lifecycle", "LifecycleConfiguration"};
constexpr OutpostsDocument replication{"replication", "ReplicationConfiguration"};

// The Outposts bucket the input's "Bucket" names, with its storage.
struct Documented {
    regional::OutpostsBucket bucket;
    const invocation::OutpostsStorage* storage = nullptr;
};

Documented documented(const Call& call) {
    auto bucket = call.control.outposts().bucket(call.input, call.region);
    return {std::move(bucket), &call.control.outposts().storage()};
}

json get_document(const Call& call, const OutpostsDocument& document) {
    const auto [bucket, storage] = documented(call);
    auto stored = storage->setting(bucket.backing, document.setting);
    if (&document == &replication) return {{"ReplicationConfiguration", std::move(stored)}};
    return stored;
}

json delete_document(const Call& call, const OutpostsDocument& document) {
    const auto [bucket, storage] = documented(call);
    storage->delete_setting(bucket.backing, document.setting);
    return json::object();
}

json put_document(const Call& call, const OutpostsDocument& document) {
    const auto [bucket, storage] = documented(call);
    const auto& sent = member_or_null(call.input, document.member);
    if (&document == &tagging) regional::documents::check_tagging(sent);
    if (&document == &lifecycle) regional::documents::check_lifecycle(sent);
    const auto stored = &document == &replication
                            ? call.control.outposts().replica_configuration(sent, bucket)
                            : sent;
    storage->put_setting(bucket.backing, document.setting,
                         regional::configuration_xml::node(document.member, stored), sent);
    return json::object();
}

}  // namespace

namespace regional {

json put_bucket_versioning(const Call& call) {
    const auto [bucket, storage] = documented(call);
    documents::check_versioning(call.input);
    const auto& versioning = member_or_null(call.input, "VersioningConfiguration");
    storage->put_versioning(bucket.backing,
                            configuration_xml::node("VersioningConfiguration", versioning));
    return json::object();
}

json get_bucket_versioning(const Call& call) {
    const auto [bucket, storage] = documented(call);
    return documents::versioning_status(storage->versioning(bucket.backing));
}

json put_bucket_tagging(const Call& call) { return put_document(call, tagging); }
json get_bucket_tagging(const Call& call) { return get_document(call, tagging); }
json delete_bucket_tagging(const Call& call) { return delete_document(call, tagging); }
json put_bucket_lifecycle(const Call& call) { return put_document(call, lifecycle); }
json get_bucket_lifecycle(const Call& call) { return get_document(call, lifecycle); }
json delete_bucket_lifecycle(const Call& call) { return delete_document(call, lifecycle); }
json put_bucket_replication(const Call& call) { return put_document(call, replication); }
json get_bucket_replication(const Call& call) { return get_document(call, replication); }
json delete_bucket_replication(const Call& call) { return delete_document(call, replication); }

}  // namespace regional

json regional::Outposts::replica_configuration(const json& configuration,
                                               const regional::OutpostsBucket& bucket) const {
    regional::documents::ReplicaLookups lookups;
    lookups.resolve = [this](std::string_view reference) {
        return access_points_.resolve(reference);
    };
    lookups.route = [this](const models::s3control::AccessPointResolution& access_point) {
        route_allowed(access_point.bucket, access_point.arn);
    };
    lookups.outposts_resource = [this](const std::string& backing) {
        return dataplane_resource(backing, "");
    };
    lookups.record = [this](const std::string& arn) { return bucket_record(arn); };
    lookups.replica_outpost = [this](const std::string& id, const std::string& region) {
        regional::reachable(outpost(id, region).route.origin);
    };
    return regional::documents::rewrite_replication(configuration, bucket, state_.account(),
                                                    lookups);
}

}  // namespace quoravin::services::s3control
