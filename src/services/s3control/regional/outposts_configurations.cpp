// The configuration documents of Outposts buckets (tagging, versioning, lifecycle and
// replication), kept on their backing buckets (outposts_storage.hpp). Tagging, lifecycle and
// replication keep the S3 document and the client's JSON side by side; versioning is the
// ordinary S3 document alone. Every Put checks and rewrites its document before the backing
// bucket's gate is taken; the store is one commit under it.
#include "services/s3/s3.hpp"
#include "services/s3control/regional/configuration_xml.hpp"
#include "services/s3control/regional/outposts_documents.hpp"
#include "services/s3control/regional/outposts_storage.hpp"
#include "services/s3control/regional/reachable.hpp"
#include "services/s3control/s3control.hpp"

namespace quoravin::services::s3control {

namespace {

using nlohmann::json;

const json& configuration_member(const json& input, std::string_view name) {
    static const json none;
    if (!input.is_object()) return none;
    const auto found = input.find(name);
    return found == input.end() ? none : *found;
}

// The operation's document: its S3 setting name and, for a Put, the input member and root
// element that carry it.
struct OutpostsDocument {
    std::string_view setting;
    std::string_view member;
};

std::optional<OutpostsDocument> document_of(std::string_view operation) {
    if (operation.ends_with("BucketTagging")) return OutpostsDocument{"tagging", "Tagging"};
    if (operation.ends_with("BucketLifecycleConfiguration")) {
        return OutpostsDocument{"lifecycle", "LifecycleConfiguration"};
    }
    if (operation.ends_with("BucketReplication")) {
        return OutpostsDocument{"replication", "ReplicationConfiguration"};
    }
    return std::nullopt;
}

}  // namespace

json S3Control::outposts_configuration(const std::string& operation,
                                       const regional::OutpostsBucket& bucket, const json& input,
                                       const std::string&) {
    const auto s3 = outposts_storage();
    if (operation == "PutBucketVersioning") {
        regional::documents::check_versioning(input);
        const auto& versioning = configuration_member(input, "VersioningConfiguration");
        s3->bucket_settings().put_setting(
            bucket.backing, "versioning",
            regional::configuration_xml::node("VersioningConfiguration", versioning));
        return json::object();
    }
    if (operation == "GetBucketVersioning") {
        const auto record = s3->bucket(bucket.backing);
        const auto stored = record->settings.find("versioning");
        return regional::documents::versioning_status(
            stored == record->settings.end() ? std::nullopt
                                             : std::optional<std::string>(stored->second));
    }
    const auto document = document_of(operation);
    if (!document) throw unserved_operation();
    const std::string setting(document->setting);
    if (operation.starts_with("Get")) {
        auto stored = regional::outposts_setting(*s3, bucket.backing, setting);
        if (setting == "replication") return {{"ReplicationConfiguration", std::move(stored)}};
        return stored;
    }
    if (operation.starts_with("Delete")) {
        regional::delete_outposts_setting(*s3, bucket.backing, setting);
        return json::object();
    }
    const auto& sent = configuration_member(input, document->member);
    if (setting == "tagging") regional::documents::check_tagging(sent);
    if (setting == "lifecycle") regional::documents::check_lifecycle(sent);
    const auto stored = setting == "replication" ? replica_configuration(sent, bucket) : sent;
    regional::put_outposts_setting(*s3, bucket.backing, setting,
                                   regional::configuration_xml::node(document->member, stored),
                                   sent);
    return json::object();
}

json S3Control::replica_configuration(const json& configuration,
                                      const regional::OutpostsBucket& bucket) const {
    regional::documents::ReplicaLookups lookups;
    lookups.resolve = [this](std::string_view reference) {
        return resolve_access_point(reference);
    };
    lookups.route = [this](const models::s3control::AccessPointResolution& access_point) {
        data_route_allowed(access_point.bucket, access_point.arn);
    };
    lookups.outposts_resource = [this](const std::string& backing) {
        return regional_dataplane_resource(backing, "");
    };
    lookups.record = [this](const std::string& arn) { return outposts_bucket_record(arn); };
    lookups.replica_outpost = [this](const std::string& id, const std::string& region) {
        regional::reachable(outpost(id, region).route.origin);
    };
    return regional::documents::rewrite_replication(configuration, bucket, account_, lookups);
}

}  // namespace quoravin::services::s3control
