// GetResourcePolicy, PutResourcePolicy and DeleteResourcePolicy of the DynamoDB table settings
// component, and the policy that IAM enforcement weighs for a table.
#include "models/dynamodb/arns.hpp"
#include "models/dynamodb/messages.hpp"
#include "services/dynamodb/components.hpp"
#include "services/dynamodb/policies/policies.hpp"
#include "services/dynamodb/table_settings/settings.hpp"

namespace quoravin::services::dynamodb {

namespace messages = models::dynamodb::messages;
using policies::StoredPolicy;

// Numbers the policy by the clock alone, as if none were in force; put_resource_policy renumbers
// it once it can see the current one. A text that cannot be read throws before anything is built.
std::shared_ptr<const StoredPolicy> TableSettings::new_policy(std::string_view text) const {
    auto reading = policies::read(text);
    return std::make_shared<const StoredPolicy>(StoredPolicy{
        std::string(text), policies::revision(clock::millis(state_.clock()->now()), std::nullopt),
        std::move(reading)});
}

SharedTable TableSettings::policy_table(const Region& region, std::string_view arn) const {
    const auto parsed = models::dynamodb::TableArn::parse(arn);
    if (!parsed) throw messages::invalid_table_arn(arn);
    SharedTable found;
    // The catalog is asked only for a table of the caller's region. With another region in the
    // ARN, found stays empty and the caller gets the same error as for an unknown table.
    if (parsed->region.name() == region.name())
        found = state_.catalog()->find(region, parsed->table);
    if (!found) throw messages::table_not_found(parsed->table);
    return found;
}

models::dynamodb::settings::ResourcePolicy TableSettings::resource_policy(
    const Region& region, std::string_view arn) const {
    auto found = policy_table(region, arn);
    const auto reading = found->read();
    if (!reading->policy) throw messages::policy_not_found(arn);
    return {reading->policy->document, reading->policy->revision};
}

std::string TableSettings::put_resource_policy(const Region& region, std::string_view arn,
                                               std::string_view policy,
                                               const std::optional<std::string>& expected) {
    auto found = policy_table(region, arn);
    // Read before the table is locked, so the parsing does not hold up other users of the table,
    // and a bad document is refused before the expected revision is looked at.
    auto fresh = new_policy(policy);
    auto locked = found->lock();
    const auto& current = locked->policy;
    const auto& table = locked->description.name;
    if (expected) {
        // NO_POLICY passes only while the table has no policy; any other value must equal the id
        // in force.
        if (*expected == policies::no_policy) {
            if (current) throw messages::policy_unexpectedly_present(table, current->revision);
        } else if (!current) {
            throw messages::policy_not_found(arn);
        } else if (*expected != current->revision) {
            throw messages::policy_revision_mismatch(*expected, table, current->revision);
        }
    }
    // Comes after the revision check, so a stale id is refused even when the text is unchanged. An
    // equal text stores nothing and keeps its id.
    if (current && current->document == fresh->document) return current->revision;
    if (current) {
        // The shared policy is const, so the new id is set on a copy. std::stoll can read the id
        // back because new_policy wrote it as a plain number. If both ids are 1700, the copy gets
        // 1701.
        auto renumbered = std::make_shared<StoredPolicy>(*fresh);
        renumbered->revision = policies::revision(std::stoll(fresh->revision), current->revision);
        fresh = std::move(renumbered);
    }
    // current is a reference to this member, so from here on it names the new policy.
    locked->policy = fresh;
    return fresh->revision;
}

std::string TableSettings::delete_resource_policy(const Region& region, std::string_view arn,
                                                  const std::optional<std::string>& expected) {
    auto found = policy_table(region, arn);
    auto locked = found->lock();
    if (!locked->policy) throw messages::policy_not_found(arn);
    // A copy, since the reset below may free the policy that holds the string.
    const auto revision = locked->policy->revision;
    if (expected && *expected != revision) {
        throw messages::policy_revision_mismatch(*expected, locked->description.name, revision);
    }
    locked->policy.reset();
    return revision;
}

// Gives null, without throwing, for any resource that no table policy of this region covers.
std::shared_ptr<const StoredPolicy> TableSettings::decision_policy(
    const Region& region, std::string_view resource) const {
    // A table ARN (models::dynamodb::table_arn), maybe followed by "/index/{index}";
    // a stream is not governed by its table's policy.
    constexpr std::string_view marker = ":table/";
    const auto at = resource.find(marker);
    // The missing marker must be caught here: adding its length to npos would wrap around to a
    // wrong offset.
    if (!models::dynamodb::dynamodb_arn(resource) || at == std::string_view::npos) return nullptr;
    const auto path = resource.substr(at + marker.size());
    const auto name = path.substr(0, path.find('/'));
    // For "Music/index/ByAlbum" the name is "Music" and the rest "/index/ByAlbum"; for a bare
    // table the rest is empty.
    const auto rest = path.substr(name.size());
    if (!rest.empty() && !rest.starts_with("/index/")) return nullptr;
    const auto table_arn = resource.substr(0, at + marker.size() + name.size());
    const auto parsed = models::dynamodb::TableArn::parse(table_arn);
    if (!parsed || parsed->region.name() != region.name()) return nullptr;
    auto found = state_.catalog()->find(region, parsed->table);
    if (!found) return nullptr;
    // Goes through policy() and not lock(), so a decision does not wait for a writer holding the
    // table.
    return found->policy();
}

}  // namespace quoravin::services::dynamodb
