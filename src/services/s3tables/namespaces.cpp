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
std::string created_name(const CreateNamespace& in) {
    // The size test also keeps `front()` from running on an empty list, which would be undefined
    // behaviour.
    if (!in.name_space || in.name_space->size() != 1) throw bad_request();
    return in.name_space->front();
}

}  // namespace

json create_namespace(const Call& call, const CreateNamespace& in) {
    const auto name = created_name(in);
    // Read here, on the caller's thread: the step may run on another one.
    const bool reserved_allowed = metadata_provider::METADATA_SERVICE;
    return call.store.in_bucket(
        call, in, [&](Change& change, const std::string& key, const TableBucket& bucket) -> json {
            // The form of the name is checked first, so a malformed name gets that error before
            // the reserved and duplicate checks run.
            name_component(name);
            if (name == metadata_namespace && !reserved_allowed) throw foreign_resource();
            if (bucket.namespaces.contains(name)) throw conflict();
            // The id and creation time are fixed here, and the owner is copied into a string that
            // the entry holds itself.
            change.put_namespace(
                key, name,
                Namespace{call.store.ids().uuid(), call.store.now_text(), std::string(call.owner)});
            return {{"namespace", json::array({name})}, {"tableBucketARN", key}};
        });
}

json get_namespace(const Call& call, const GetNamespace& in) {
    const auto name = text(in.name_space);
    return call.store.in_bucket(
        call, in, [&](Change&, const std::string&, const TableBucket& bucket) -> json {
            const auto* entry = bucket.namespaces.find(name);
            if (entry == nullptr) throw not_found();
            return namespace_output(call.store.account(), bucket, name, *entry);
        });
}

json list_namespaces(const Call& call, const ListNamespaces& in) {
    // A missing prefix becomes the empty text, from which the loop below starts at the first name
    // and matches all of them.
    const std::string prefix = in.prefix.value_or(std::string());
    return call.store.in_bucket(
        call, in, [&](Change& change, const std::string& key, const TableBucket& bucket) -> json {
            std::vector<json> items;
            // Names with a common prefix are neighbours in key order, so the walk can stop at the
            // first mismatch. With "ops", "sales", "saturn" and "web", the prefix "sa" starts at
            // "sales" and ends at "web".
            for (auto at = bucket.namespaces.lower_bound(prefix);
                 at != bucket.namespaces.end() && at->first.starts_with(prefix); ++at) {
                items.push_back(
                    namespace_output(call.store.account(), bucket, at->first, at->second));
            }
            // All matches are built before the page is cut. The listing's label includes the
            // bucket's key, and the prefix is handed over as given, so an absent one stays
            // distinct from an empty one.
            auto cut = page(change.state().revision, in.page, "namespaces/" + key, in.prefix,
                            std::nullopt, std::move(items));
            json out = {{"namespaces", std::move(cut.items)}};
            // The member is left out of the answer when `page` returns no token.
            if (cut.continuation_token) out["continuationToken"] = *cut.continuation_token;
            return out;
        });
}

json delete_namespace(const Call& call, const DeleteNamespace& in) {
    const auto name = text(in.name_space);
    return call.store.in_bucket(
        call, in, [&](Change& change, const std::string& key, const TableBucket& bucket) -> json {
            // Table keys are namespace "/" name, so the namespace's tables come first from here.
            const auto first = bucket.tables.lower_bound(name + "/");
            // The entry found may belong to another namespace: with no tables in "sales", the
            // search for "sales/" can land on "sales2/x", so its namespace is compared too. One
            // hit is enough to refuse.
            if (first != bucket.tables.end() && first->second->name_space == name) {
                throw AwsError("ConflictException", "Namespace contains tables", 409);
            }
            if (!bucket.namespaces.contains(name)) throw not_found();
            // An empty optional in place of a `Namespace` removes the entry.
            change.put_namespace(key, name, std::nullopt);
            return json::object();
        });
}

json namespace_output(const std::string& account, const TableBucket& bucket,
                      const std::string& name, const Namespace& entry) {
    // "createdBy" and "ownerAccountId" both show the account passed in; the entry supplies just
    // its id and creation time.
    return {{"createdAt", entry.created},       {"createdBy", account},
            {"namespace", json::array({name})}, {"namespaceId", entry.id},
            {"ownerAccountId", account},        {"tableBucketId", bucket.id}};
}

}  // namespace quoravin::services::s3tables
