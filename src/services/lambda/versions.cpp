// Versions and aliases of the Lambda service: publishing, listing, and the aliases that name one
// version each.
#include "services/ids/id_source.hpp"
#include "services/lambda/lambda.hpp"

namespace quoravin::services::lambda {

LambdaFunction Lambda::publish_version(const Region& region, const FunctionRef& reference,
                                       std::string_view description) {
    auto published = catalog_.revise(
        region.name(), reference.name, shown_arn(region, reference),
        [&](models::lambda::FunctionRecord& record) { return catalog::publish(record, description); });
    // Also when an existing version came back: the request still touched the function.
    notice(region, reference.name);
    return published;
}

std::vector<LambdaFunction> Lambda::versions(const Region& region,
                                             const FunctionRef& reference) const {
    auto record = catalog_.record(region.name(), reference.name, shown_arn(region, reference));
    std::vector<LambdaFunction> listed;
    listed.reserve(record->versions.size() + 1);
    listed.push_back(record->latest);
    for (const auto& [number, version] : record->versions) listed.push_back(version);
    return listed;
}

models::lambda::Alias Lambda::create_alias(const Region& region, const FunctionRef& reference,
                                           std::string_view name,
                                           std::string_view function_version,
                                           std::string_view description) {
    validation::check_alias_name(name);
    auto revision = ids_->uuid();
    auto created = catalog_.revise(region.name(), reference.name, shown_arn(region, reference),
                                   [&](models::lambda::FunctionRecord& record) {
                                       return catalog::create_alias(record, name, function_version,
                                                                    description,
                                                                    std::move(revision));
                                   });
    notice(region, reference.name);
    return created;
}

models::lambda::Alias Lambda::alias(const Region& region, const FunctionRef& reference,
                                    std::string_view name) const {
    auto record = catalog_.record(region.name(), reference.name, shown_arn(region, reference));
    return catalog::alias(*record, name);
}

std::vector<models::lambda::Alias> Lambda::aliases(const Region& region,
                                                   const FunctionRef& reference,
                                                   const std::optional<std::string>& filter) const {
    auto record = catalog_.record(region.name(), reference.name, shown_arn(region, reference));
    std::vector<models::lambda::Alias> listed;
    for (const auto& [name, alias] : record->aliases) {
        if (!filter || alias.function_version == *filter) listed.push_back(alias);
    }
    return listed;
}

void Lambda::delete_alias(const Region& region, const FunctionRef& reference,
                          std::string_view name) {
    catalog_.revise(region.name(), reference.name, shown_arn(region, reference),
                    [&](models::lambda::FunctionRecord& record) {
                        catalog::delete_alias(record, name);
                        return 0;
                    });
    notice(region, reference.name);
}

}  // namespace quoravin::services::lambda
