// The namespace operations: CreateNamespace, GetNamespace, ListNamespaces and DeleteNamespace,
// each on the bucket its "tableBucketARN" names (TableStore::in_bucket), and the description of
// a namespace they answer.
#include "services/s3tables/namespaces.hpp"

#include <string>
#include <vector>

#include "services/s3tables/checks.hpp"
#include "services/s3tables/metadata_provider.hpp"
#include "services/s3tables/table_store.hpp"

namespace quoravin::services::s3tables {

using nlohmann::json;

namespace {

// The one name of CreateNamespace's "namespace" list (the model check allows exactly one).
std::string created_name(const json& input) {
    const auto* names = members(input).find("namespace");
    if (names == nullptr || !names->is_array() || names->size() != 1 ||
        !names->front().is_string()) {
        throw bad_request();
    }
    return names->front().get<std::string>();
}

}  // namespace

json create_namespace(const Call& call) {
    const auto name = created_name(call.input);
    // Read here, on the caller's thread: the step may run on another one.
    const bool reserved_allowed = metadata_provider::METADATA_SERVICE;
    return call.store.in_bucket(
        call, [&](Change& change, const std::string& key, const TableBucket& bucket) -> json {
            name_component(name);
            if (name == metadata_namespace && !reserved_allowed) throw foreign_resource();
            if (bucket.namespaces.contains(name)) throw conflict();
            change.put_namespace(
                key, name,
                Namespace{call.store.ids().uuid(), call.store.now_text(), std::string(call.owner)});
            return {{"namespace", json::array({name})}, {"tableBucketARN", key}};
        });
}

json get_namespace(const Call& call) {
    const auto name = text(call.input, "namespace");
    return call.store.in_bucket(
        call, [&](Change&, const std::string&, const TableBucket& bucket) -> json {
            const auto* entry = bucket.namespaces.find(name);
            if (entry == nullptr) throw not_found();
            return namespace_output(call.store.account(), bucket, name, *entry);
        });
}

json list_namespaces(const Call& call) {
    const auto* given = members(call.input).find("prefix");
    const std::string prefix =
        given != nullptr && given->is_string() ? given->get<std::string>() : std::string();
    return call.store.in_bucket(
        call, [&](Change& change, const std::string& key, const TableBucket& bucket) -> json {
            std::vector<json> items;
            for (auto at = bucket.namespaces.lower_bound(prefix);
                 at != bucket.namespaces.end() && at->first.starts_with(prefix); ++at) {
                items.push_back(
                    namespace_output(call.store.account(), bucket, at->first, at->second));
            }
            auto cut = page(change.state().revision, call.input, "namespaces/" + key,
                            "maxNamespaces", std::move(items));
            json out = {{"namespaces", std::move(cut.items)}};
            if (cut.continuation_token) out["continuationToken"] = *cut.continuation_token;
            return out;
        });
}

json delete_namespace(const Call& call) {
    const auto name = text(call.input, "namespace");
    return call.store.in_bucket(
        call, [&](Change& change, const std::string& key, const TableBucket& bucket) -> json {
            // Table keys are namespace "/" name, so the namespace's tables come first from here.
            const auto first = bucket.tables.lower_bound(name + "/");
            if (first != bucket.tables.end() && first->second->name_space == name) {
                throw AwsError("ConflictException", "Namespace contains tables", 409);
            }
            if (!bucket.namespaces.contains(name)) throw not_found();
            change.put_namespace(key, name, std::nullopt);
            return json::object();
        });
}

json namespace_output(const std::string& account, const TableBucket& bucket,
                      const std::string& name, const Namespace& entry) {
    return {{"createdAt", entry.created},       {"createdBy", account},
            {"namespace", json::array({name})}, {"namespaceId", entry.id},
            {"ownerAccountId", account},        {"tableBucketId", bucket.id}};
}

}  // namespace quoravin::services::s3tables
