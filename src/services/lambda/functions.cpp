// The functions of the Lambda service: lookup, creation, code and configuration updates,
// published versions, tags, deletion of the function or of one version, and the retirement of
// its containers.
#include "services/lambda/functions.hpp"

#include <charconv>
#include <functional>
#include <optional>

#include "services/background/background.hpp"
#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"
#include "services/lambda/errors.hpp"
#include "services/lambda/execution_roles.hpp"

namespace quoravin::services::lambda {

namespace {

using models::lambda::CodePackage;
using models::lambda::FunctionRecord;

// The packages of every published version: code that a release must keep.
std::vector<CodePackage> version_packages(const FunctionRecord& record,
                                          const std::string* except = nullptr) {
    std::vector<CodePackage> kept;
    for (const auto& [number, version] : record.versions) {
        if (except && version.version == *except) continue;
        kept.push_back(version.code);
    }
    return kept;
}

// Changes the tags of the function `name` (shown as `arn` when it is missing) by `edit` and notes
// the function changed.
void revise_tags(LambdaState& state, const Region& region, const std::string& name,
                 const std::string& arn, const std::function<void(FunctionRecord&)>& edit) {
    state.catalog.revise(region.name(), name, arn, [&](FunctionRecord& record) {
        edit(record);
        return 0;
    });
    state.notice(region, name);
}

}  // namespace

std::string Functions::shown_arn(const Region& region, const FunctionRef& reference) const {
    return state_.shown_arn(region, reference);
}

std::shared_ptr<const LambdaFunction> Functions::resolve(const Region& region,
                                                      const FunctionRef& reference) const {
    return state_.resolve(region, reference);
}

std::pair<std::shared_ptr<const LambdaFunction>,
          std::shared_ptr<const std::map<std::string, std::string>>>
Functions::function(const Region& region, const FunctionRef& reference) const {
    auto record = state_.catalog.record(region.name(), reference.name, shown_arn(region, reference));
    const auto& configuration = catalog::resolve(*record, reference.qualifier);
    std::shared_ptr<const std::map<std::string, std::string>> tags(record, &record->tags);
    return {std::shared_ptr<const LambdaFunction>(std::move(record), &configuration),
            std::move(tags)};
}

std::vector<catalog::Record> Functions::list(const Region& region) const {
    return state_.catalog.records(region.name());
}

std::vector<catalog::Record> Functions::list(const Region& region,
                                             const std::optional<std::string>& after,
                                             std::size_t count) const {
    return state_.catalog.records_after(region.name(), after, count);
}

LambdaFunction Functions::function_from(const Region& region,
                                     const models::lambda::NewFunction& request,
                                     models::lambda::CodePackage package,
                                     std::string revision_id) const {
    LambdaFunction function;
    function.name = request.function_name;
    function.arn = shown_arn(region, unqualified(request.function_name));
    function.region = region.name();
    function.version = std::string(models::lambda::latest_version);
    function.role = request.role;
    function.description = request.description;
    function.revision_id = std::move(revision_id);
    function.runtime = request.runtime;
    function.handler = request.handler;
    function.code = std::move(package);
    function.environment = request.environment;
    function.last_modified = state_.clock->now();
    function.timeout = request.timeout;
    function.memory_size = request.memory_size;
    return function;
}

LambdaFunction Functions::create_function(const Region& region, models::lambda::NewFunction request) {
    validation::check_new(request, state_.runtimes);
    lambda_.roles().check_reserved(request.environment);
    auto role_id = lambda_.roles().admit_role(request.role);
    state_.packages.check(request.code);
    // Held until the record is in: a deletion of the same name still removing its code tree
    // finishes first, so the new code is never removed with the old.
    auto held = state_.names.hold(region.name(), request.function_name);
    if (state_.catalog.contains(region.name(), request.function_name)) {
        throw AwsError("ResourceConflictException",
                       "Function already exist: " + request.function_name, 409);
    }
    auto revision = state_.ids->uuid();
    auto package = state_.packages.store(region.name(), request.function_name, revision, request.code);
    models::lambda::FunctionRecord record;
    record.latest = function_from(region, request, package, std::move(revision));
    record.latest.role_id = std::move(role_id);
    record.tags = std::move(request.tags);
    auto created = record.latest;
    try {
        state_.catalog.insert(region.name(), std::move(record));
    } catch (const AwsError&) {
        state_.packages.release(package, {});
        throw;
    }
    if (request.publish) return publish_version(region, unqualified(request.function_name), "");
    return created;
}

LambdaFunction Functions::update_code(const Region& region, const FunctionRef& reference,
                                   const models::lambda::FunctionCode& code, bool publish) {
    state_.packages.check(code);
    const auto shown = shown_arn(region, reference);
    auto current = state_.catalog.record(region.name(), reference.name, shown);
    const bool image = std::holds_alternative<models::lambda::ImagePackage>(current->latest.code);
    if (image && std::holds_alternative<models::lambda::ZipCode>(code)) {
        throw errors::invalid_parameter(
            "Please provide ImageUri when updating a function with packageType Image.");
    }
    if (!image && std::holds_alternative<models::lambda::ImageCode>(code)) {
        throw errors::invalid_parameter(
            "Please don't provide ImageUri when updating a function with packageType Zip.");
    }
    LambdaFunction updated;
    {
        // The new code goes below the name's tree, which a deletion may be removing.
        auto held = state_.names.hold(region.name(), reference.name);
        auto revision = state_.ids->uuid();
        auto package = state_.packages.store(region.name(), reference.name, revision, code);
        catalog::Record before;
        try {
            std::tie(before, updated) =
                revise(region, reference, CodeChange{std::move(revision), package, state_.clock->now()});
        } catch (const AwsError&) {
            state_.packages.release(package, {});
            throw;
        }
        state_.packages.release(before->latest.code, version_packages(*before));
    }
    if (publish) return publish_version(region, reference, "");
    return updated;
}

std::pair<catalog::Record, LambdaFunction> Functions::revise(const Region& region,
                                                          const FunctionRef& reference,
                                                          CodeChange change) {
    auto result = state_.catalog.revise(
        region.name(), reference.name, shown_arn(region, reference),
        [&](FunctionRecord& record, const catalog::Record& before) {
            auto latest = catalog::replace_code(record, std::move(change.package),
                                                std::move(change.revision_id), change.time);
            return std::make_pair(before, std::move(latest));
        });
    state_.notice(region, reference.name);
    return result;
}

LambdaFunction Functions::update_configuration(const Region& region, const FunctionRef& reference,
                                            const models::lambda::ConfigurationChange& change) {
    // Every setting is checked before the function is looked up.
    if (change.role) validation::check_role(*change.role);
    validation::check_limits(change.timeout, change.memory_size);
    if (change.runtime) validation::check_runtime(*change.runtime, state_.runtimes);
    if (change.environment) {
        validation::check_environment(*change.environment);
        lambda_.roles().check_reserved(*change.environment);
    }
    std::optional<std::string> role_id;
    if (change.role) role_id = lambda_.roles().admit_role(*change.role);
    auto revision = state_.ids->uuid();
    const auto time = state_.clock->now();
    auto updated = state_.catalog.revise(region.name(), reference.name, shown_arn(region, reference),
                                   [&](FunctionRecord& record) {
                                       return catalog::update_configuration(
                                           record, change, role_id, std::move(revision), time);
                                   });
    state_.notice(region, reference.name);
    return updated;
}

void Functions::delete_function(const Region& region, const FunctionRef& reference) {
    const auto shown = shown_arn(region, reference);
    if (!reference.qualifier) {
        std::optional<AwsError> failure;
        catalog::Record removed;
        {
            // Held from the removal until the code tree is gone: a creation of the same name
            // waits, so its new code is not removed with the old.
            auto held = state_.names.hold(region.name(), reference.name);
            removed = state_.catalog.remove(region.name(), reference.name, shown);
            try {
                state_.packages.release_all(region.name(), reference.name);
            } catch (const AwsError& error) {
                failure = error;
            }
        }
        // A failed code removal still ends the leases and the containers of the function.
        lambda_.roles().revoke_leases(removed->latest.arn, std::nullopt);
        retire(removed->latest.arn, std::nullopt);
        if (failure) throw *failure;
        return;
    }
    const auto& qualifier = *reference.qualifier;
    if (!catalog::all_digits(qualifier)) {
        if (qualifier == models::lambda::latest_version) {
            throw errors::invalid_parameter(
                "$LATEST version cannot be deleted without deleting the function.");
        }
        throw errors::invalid_parameter(
            "Deletion of aliases is not supported by DeleteFunction; use DeleteAlias for " +
            qualifier + ".");
    }
    auto [removed, before] = state_.catalog.revise(
        region.name(), reference.name, shown,
        [&](FunctionRecord& record, const catalog::Record& old) {
            return std::make_pair(catalog::delete_version(record, qualifier), old);
        });
    state_.notice(region, reference.name);
    std::optional<AwsError> failure;
    try {
        auto keep = version_packages(*before, &removed.version);
        keep.insert(keep.begin(), before->latest.code);
        state_.packages.release(removed.code, keep);
    } catch (const AwsError& error) {
        failure = error;
    }
    lambda_.roles().revoke_leases(removed.arn, removed.version);
    retire(removed.arn, removed.version);
    if (failure) throw *failure;
}

void Functions::retire(const std::string& function_arn,
                    const std::optional<std::string>& version) const {
    if (!state_.pool) return;
    auto work = [pool = state_.pool, function_arn, version] { pool->retire(function_arn, version); };
    if (state_.background) {
        state_.background->submit_correlated(std::move(work));
    } else {
        work();
    }
}

LambdaFunction Functions::publish_version(const Region& region, const FunctionRef& reference,
                                       std::string_view description) {
    auto published = state_.catalog.revise(
        region.name(), reference.name, shown_arn(region, reference),
        [&](models::lambda::FunctionRecord& record) { return catalog::publish(record, description); });
    // Also when an existing version came back: the request still touched the function.
    state_.notice(region, reference.name);
    return published;
}

std::vector<LambdaFunction> Functions::versions(const Region& region, const FunctionRef& reference,
                                                const std::optional<std::string>& after,
                                                std::size_t count) const {
    auto record =
        state_.catalog.record(region.name(), reference.name, shown_arn(region, reference));
    std::vector<LambdaFunction> listed;
    auto from = record->versions.begin();
    if (!after) {
        if (count > 0) listed.push_back(record->latest);
    } else if (*after != "$LATEST") {
        std::uint64_t number = 0;
        std::from_chars(after->data(), after->data() + after->size(), number);
        from = record->versions.upper_bound(number);
    }
    for (; from != record->versions.end() && listed.size() < count; ++from) {
        listed.push_back(from->second);
    }
    return listed;
}

void Functions::tag(const Region& region, const std::string& name,
                 const std::map<std::string, std::string>& tags) {
    revise_tags(state_, region, name, shown_arn(region, unqualified(name)),
                [&](FunctionRecord& record) { catalog::add_tags(record, tags); });
}

void Functions::untag(const Region& region, const std::string& name,
                   const std::vector<std::string>& keys) {
    revise_tags(state_, region, name, shown_arn(region, unqualified(name)),
                [&](FunctionRecord& record) { catalog::remove_tags(record, keys); });
}

std::map<std::string, std::string> Functions::tags(const Region& region,
                                                const std::string& name) const {
    return state_.catalog.record(region.name(), name, shown_arn(region, unqualified(name)))->tags;
}

}  // namespace quoravin::services::lambda
