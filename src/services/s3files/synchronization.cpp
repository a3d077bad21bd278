// The synchronisation rules and their two operations: GetSynchronizationConfiguration and
// PutSynchronizationConfiguration.
#include "services/s3files/synchronization.hpp"

#include <array>
#include <memory>

#include "models/error.hpp"
#include "services/s3files/errors.hpp"
#include "services/s3files/file_store.hpp"
#include "services/s3files/input.hpp"
#include "services/s3files/paths.hpp"

namespace quoravin::services::s3files {

namespace {

// Inclusive: ten rules pass, eleven are refused.
constexpr std::size_t max_import_rules = 10;

// The member `name` of `object`; null when `object` is no object or lacks it.
const nlohmann::json& rule_member(const nlohmann::json& object, const char* name) {
    // Returned by reference, so it has to outlive the call; without `static` the caller would be
    // left with a dangling reference.
    static const nlohmann::json none;
    const auto* found = member_of(object, name);
    return found == nullptr ? none : *found;
}

// The first failing check names the error: a rule with both an unsafe prefix and an unknown
// trigger is reported for its prefix.
void check_import_rule(const nlohmann::json& rule) {
    const auto& prefix = rule_member(rule, "prefix");
    if (!prefix.is_string()) throw validation_error("prefix required");
    safe_relative(prefix.get_ref<const std::string&>());
    const auto& trigger = rule_member(rule, "trigger");
    // A missing or non-string trigger compares unequal to both names, so it needs no type check of
    // its own.
    const bool known = trigger == "ON_DIRECTORY_FIRST_ACCESS" || trigger == "ON_FILE_ACCESS";
    const auto bound = whole_number(rule_member(rule, "sizeLessThan"));
    if (!known || !bound || *bound == 0) {
        throw unsupported("Only bounded file/directory access import rules are supported");
    }
}

// The member as given; null when absent.
const nlohmann::json& given_or_null(const Document& member) {
    static const nlohmann::json none;
    return member ? *member : none;
}

void check_expiration_rule(const nlohmann::json& rule) {
    const auto days = whole_number(rule_member(rule, "daysAfterLastAccess"));
    // Both ends are inclusive: 1 and 365 pass, 0 and 366 do not. A missing or non-numeric value
    // gives no number and fails the same way.
    if (!days || *days < 1 || *days > 365)
        throw validation_error("Cache expiration days must be 1..365");
}

}  // namespace

void validate_sync(const PutSynchronizationConfiguration& in) {
    const auto& imports = given_or_null(in.import_data_rules);
    if (!imports.is_array()) throw validation_error("importDataRules required");
    const auto& expirations = given_or_null(in.expiration_data_rules);
    if (!expirations.is_array()) throw validation_error("expirationDataRules required");
    for (const auto& rule : imports) check_import_rule(rule);
    for (const auto& rule : expirations) check_expiration_rule(rule);
    // An empty array passes the loops above without a check, so the lower limits have to be tested
    // here as well.
    if (imports.empty() || imports.size() > max_import_rules || expirations.size() != 1) {
        throw unsupported("One to ten import rules and one expiration rule are required");
    }
}

nlohmann::json next_synchronization(const nlohmann::json& stored,
                                    const PutSynchronizationConfiguration& in) {
    // A stored configuration without a version counts as version 0, so the first put writes 1; a
    // stored 4 becomes 5.
    const auto current = whole_number(rule_member(stored, "latestVersionNumber")).value_or(0);
    if (in.latest_version_number) {
        const auto given = whole_number(*in.latest_version_number);
        // A version that was given but is no whole number is a conflict too, not a validation
        // error.
        if (!given || *given != current) {
            throw AwsError("ConflictException", "Synchronization version changed", 409);
        }
    }
    return nlohmann::json{{"expirationDataRules", given_or_null(in.expiration_data_rules)},
                          {"importDataRules", given_or_null(in.import_data_rules)},
                          {"latestVersionNumber", current + 1}};
}

namespace {

using nlohmann::json;

}  // namespace

json get_synchronization(const Call& call, const GetSynchronizationConfiguration& in) {
    const auto id = req(in.file_system_id);
    return call.store.read([&](const FilesState& state) {
        const auto* fs = state.files.find(id);
        if (fs == nullptr) throw missing();
        return (*fs)->synchronization;
    });
}

json put_synchronization(const Call& call, const PutSynchronizationConfiguration& in) {
    const auto id = req(in.file_system_id);
    // Runs before the transaction, so bad rules are reported even when the file system does not
    // exist.
    validate_sync(in);
    return call.store.transact([&](Change& change) {
        const auto* fs = change.state().files.find(id);
        if (fs == nullptr) throw missing();
        // Edits go to a copy, so the stored record stays as it was if the version check throws;
        // `put_file_system` is reached only after that check has passed.
        auto next = std::make_shared<FileSystem>(**fs);
        next->synchronization = next_synchronization(next->synchronization, in);
        change.put_file_system(id, std::move(next));
        return json::object();
    });
}

}  // namespace quoravin::services::s3files
