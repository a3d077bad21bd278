#include "services/s3tables/resources.hpp"

#include "models/internal_headers.hpp"
#include "services/s3tables/checks.hpp"
#include "services/s3tables/operation_table.hpp"
#include "services/s3tables/table_store.hpp"

namespace quoravin::services::s3tables {

using nlohmann::json;
namespace tables = quoravin::services::s3tables;

namespace {

constexpr std::string_view table_infix = "/table/";

// The ARN text of `member`, which must lie under the bucket ARNs of the region and account.
std::string owned_arn(const tables::TableStore& store, const std::string& region,
                      const json& value) {
    const auto& arn = value.get_ref<const std::string&>();
    if (!arn.starts_with(store.bucket_arn(region, ""))) throw tables::foreign_resource();
    return arn;
}

// The first table of `bucket` whose ARN is `arn`; null when none is.
const tables::Table* table_with_arn(const tables::TableBucket& bucket, const std::string& arn) {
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

std::string resource(tables::TableStore& store, const std::string& region,
                     std::string_view operation, const json& input) {
    const auto* row = tables::operation_named(operation);
    const auto names = row == nullptr ? Names::table_or_bucket : row->terms.resource;
    if (names == Names::everything) return "*";
    if (names == Names::new_bucket) {
        const auto* name = tables::members(input).find("name");
        if (name == nullptr || !name->is_string() ||
            !tables::bucket_name(name->get_ref<const std::string&>())) {
            throw tables::bad_request();
        }
        return store.bucket_arn(region, name->get_ref<const std::string&>());
    }
    if (names == Names::tagged) {
        const auto* arn = tables::members(input).find("resourceArn");
        if (arn == nullptr || !arn->is_string() || arn->get_ref<const std::string&>().empty()) {
            throw tables::bad_request();
        }
        return owned_arn(store, region, *arn);
    }
    if (const auto* arn = tables::members(input).find("tableArn"); arn && arn->is_string()) {
        return owned_arn(store, region, *arn);
    }
    if (tables::members(input).find("name") == nullptr || names == Names::new_table) {
        return store.bucket_key(region, input);
    }
    const auto found = store.read([&](const tables::TableCatalog& catalog) -> json {
        const auto [bucket_key, table_key] = store.table_key(catalog, region, input);
        const auto* bucket = catalog.buckets.find(bucket_key);
        if (bucket == nullptr) throw tables::not_found();
        const auto* table = (*bucket)->tables.find(table_key);
        if (table == nullptr) throw tables::not_found();
        return (*table)->arn;
    });
    return found.get<std::string>();
}

models::authorization::ResourceAuthorization authorization(tables::TableStore& store,
                                                           const AwsRequest& request,
                                                           const std::string& resource) {
    models::authorization::ResourceAuthorization out;
    // A bucket ARN holds no "/" after its prefix, so the one bucket concerned is the resource
    // itself or the part before its "/table/".
    const auto infix = resource.find(table_infix);
    const auto bucket_arn = infix == std::string::npos ? resource : resource.substr(0, infix);
    store.read([&](const tables::TableCatalog& catalog) -> json {
        const auto* bucket = catalog.buckets.find(bucket_arn);
        if (bucket == nullptr) return nullptr;
        if ((*bucket)->policy) out.policies.push_back({resource, *(*bucket)->policy});
        if (infix == std::string::npos) {
            add_tags((*bucket)->tags, out.context);
            return nullptr;
        }
        if (const auto* table = table_with_arn(**bucket, resource)) {
            add_tags(table->tags, out.context);
            if (table->policy) out.policies.push_back({resource, *table->policy});
        }
        return nullptr;
    });
    if (auto caller = request.header(models::request::verified_arn_header)) {
        out.context["aws:PrincipalArn"] = {std::move(*caller)};
    }
    return out;
}

}  // namespace quoravin::services::s3tables
