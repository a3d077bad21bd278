// The aliases of the Lambda service, each naming one version of a function.
#include "services/lambda/aliases.hpp"

#include "services/ids/id_source.hpp"

namespace quoravin::services::lambda {

// The name is checked before the catalog is touched, and the revision id is drawn outside the
// callback. `notice` comes after `revise`, so a creation that throws, say for a duplicate name or
// an unknown version, gives no notice.
models::lambda::Alias Aliases::create_alias(const Region& region, const FunctionRef& reference,
                                           std::string_view name,
                                           std::string_view function_version,
                                           std::string_view description) {
    validation::check_alias_name(name);
    auto revision = state_.ids->uuid();
    auto created = state_.catalog.revise(region.name(), reference.name, state_.shown_arn(region, reference),
                                   [&](models::lambda::FunctionRecord& record) {
                                       return catalog::create_alias(record, name, function_version,
                                                                    description,
                                                                    std::move(revision));
                                   });
    state_.notice(region, reference.name);
    return created;
}

// Reads from one constant record, so later changes to the function cannot disturb the lookup. A
// missing function throws from `record`, a missing alias from `catalog::alias`.
models::lambda::Alias Aliases::alias(const Region& region, const FunctionRef& reference,
                                    std::string_view name) const {
    auto record = state_.catalog.record(region.name(), reference.name, state_.shown_arn(region, reference));
    return catalog::alias(*record, name);
}

std::vector<models::lambda::Alias> Aliases::list(const Region& region, const FunctionRef& reference,
                                                 const std::optional<std::string>& filter,
                                                 const std::optional<std::string>& after,
                                                 std::size_t count) const {
    auto record =
        state_.catalog.record(region.name(), reference.name, state_.shown_arn(region, reference));
    std::vector<models::lambda::Alias> listed;
    const auto& aliases = record->aliases;
    // `upper_bound` starts strictly behind `after`, which need not exist: with aliases "a" and
    // "c", an `after` of "b" starts at "c". `count` limits the matches, not the aliases looked at.
    for (auto at = after ? aliases.upper_bound(*after) : aliases.begin();
         at != aliases.end() && listed.size() < count; ++at) {
        // Compared as text, so an alias created for "03" is not found by the filter "3".
        if (!filter || at->second.function_version == *filter) listed.push_back(at->second);
    }
    return listed;
}

void Aliases::delete_alias(const Region& region, const FunctionRef& reference,
                          std::string_view name) {
    state_.catalog.revise(region.name(), reference.name, state_.shown_arn(region, reference),
                    [&](models::lambda::FunctionRecord& record) {
                        catalog::delete_alias(record, name);
                        // There is no result to hand back; the 0 is discarded.
                        return 0;
                    });
    state_.notice(region, reference.name);
}

}  // namespace quoravin::services::lambda
