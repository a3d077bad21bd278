/*
 * Works out which ARN a call acts on, then gathers the policies and tags the catalog holds for
 * that ARN. The string `resource` returns is what `authorization` takes, and the second step finds
 * bucket and table again from the ARN alone. Each step does its lookups inside a single `read`, so
 * bucket and table come from the same state of the catalog.
 */
#include "services/s3tables/resources.hpp"

#include "services/s3tables/checks.hpp"
#include "services/s3tables/table_store.hpp"

namespace quoravin::services::s3tables {

using nlohmann::json;
namespace tables = quoravin::services::s3tables;

namespace {

constexpr std::string_view table_infix = "/table/";

// The ARN `arn`, which must lie under the bucket ARNs of the region and account.
std::string owned_arn(const tables::TableStore& store, const std::string& region,
                      const std::string& arn) {
    // An empty bucket name gives the prefix that the bucket ARNs of this region and account share.
    // Only the prefix is compared; whether the resource exists is not checked here.
    if (!arn.starts_with(store.bucket_arn(region, ""))) throw tables::foreign_resource();
    return arn;
}

// The first table of `bucket` whose ARN is `arn`; null when none is.
const tables::Table* table_with_arn(const tables::TableBucket& bucket, const std::string& arn) {
    // The map is keyed by namespace and name, not by ARN, so this walks the bucket's tables one by
    // one.
    for (const auto& [key, table] : bucket.tables) {
        if (table->arn == arn) return table.get();
    }
    return nullptr;
}

void add_tags(const std::map<std::string, std::string>& tags,
              models::authorization::Context& context) {
    for (const auto& [key, value] : tags) context["aws:ResourceTag/" + key] = {value};
}

}  // namespace

std::string resource(tables::TableStore& store, const std::string& region, Names names,
                     const ResourceNamed& named) {
    if (names == Names::everything) return "*";
    if (names == Names::new_bucket) {
        const auto& name = *named.name;
        if (!name || !tables::bucket_name(*name)) throw tables::bad_request();
        return store.bucket_arn(region, *name);
    }
    if (names == Names::tagged) {
        if (!named.resource_arn || named.resource_arn->empty()) throw tables::bad_request();
        return owned_arn(store, region, *named.resource_arn);
    }
    if (named.table_arn) return owned_arn(store, region, *named.table_arn);
    // `given` also counts a "name" of the wrong type, so such a call goes on to the table key and
    // is not taken for a call on the bucket.
    if (!given(named.name) || names == Names::new_table) {
        return store.bucket_key(region, named.table_bucket_arn);
    }
    const auto found = store.read([&](const tables::TableCatalog& catalog) -> json {
        const auto [bucket_key, table_key] = store.table_key(catalog, region, named);
        const auto* bucket = catalog.buckets.find(bucket_key);
        if (bucket == nullptr) throw tables::not_found();
        const auto* table = (*bucket)->tables.find(table_key);
        if (table == nullptr) throw tables::not_found();
        return (*table)->arn;
    });
    return found.get<std::string>();
}

models::authorization::ResourceAuthorization authorization(
    tables::TableStore& store, const std::optional<std::string>& caller_arn,
    const std::string& resource) {
    models::authorization::ResourceAuthorization out;
    // A bucket ARN holds no "/" after its prefix, so the one bucket concerned is the resource
    // itself or the part before its "/table/".
    const auto infix = resource.find(table_infix);
    // An ARN ending in "bucket/demo/table/t-1" gives the bucket ARN ending in "bucket/demo".
    const auto bucket_arn = infix == std::string::npos ? resource : resource.substr(0, infix);
    store.read([&](const tables::TableCatalog& catalog) -> json {
        const auto* bucket = catalog.buckets.find(bucket_arn);
        // An unknown bucket is no error here: "*" or a bucket yet to be made simply adds no
        // policies or tags.
        if (bucket == nullptr) return nullptr;
        // The bucket's policy is filed under the requested ARN, so for a table it is listed with
        // the table as its resource.
        if ((*bucket)->policy) out.policies.push_back({resource, *(*bucket)->policy});
        if (infix == std::string::npos) {
            add_tags((*bucket)->tags, out.context);
            return nullptr;
        }
        // A table that is not found leaves the bucket's policy as the only one and adds no tags.
        if (const auto* table = table_with_arn(**bucket, resource)) {
            add_tags(table->tags, out.context);
            if (table->policy) out.policies.push_back({resource, *table->policy});
        }
        return nullptr;
    });
    if (caller_arn) out.context["aws:PrincipalArn"] = {*caller_arn};
    return out;
}

}  // namespace quoravin::services::s3tables
