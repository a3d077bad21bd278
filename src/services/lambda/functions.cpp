// The lifecycle of a function in the Lambda service: creation, code and configuration updates,
// deletion of the function or of one version, and the retirement of its containers.
#include <optional>

#include "services/background/background.hpp"
#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"
#include "services/lambda/errors.hpp"
#include "services/lambda/lambda.hpp"

namespace quoravin::services::lambda {

namespace {

using models::lambda::CodePackage;
using models::lambda::FunctionRecord;

std::string name_key(std::string_view region, std::string_view name) {
    std::string key(region);
    key += '\n';
    key += name;
    return key;
}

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

}  // namespace

NameLocks::Held::Held(NameLocks& locks, std::string key) : locks_(locks), key_(std::move(key)) {
    {
        std::lock_guard lock(locks_.mutex_);
        entry_ = &locks_.entries_[key_];
        ++entry_->users;
    }
    // Entries of an unordered map keep their place; this one lives while it has users.
    entry_->mutex.lock();
}

NameLocks::Held::~Held() {
    entry_->mutex.unlock();
    std::lock_guard lock(locks_.mutex_);
    if (--entry_->users == 0) locks_.entries_.erase(key_);
}

NameLocks::Held NameLocks::hold(std::string_view region, std::string_view name) {
    return Held(*this, name_key(region, name));
}

std::size_t NameLocks::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

LambdaFunction Lambda::update_code(const Region& region, const FunctionRef& reference,
                                   const models::lambda::FunctionCode& code, bool publish) {
    packages_.check(code);
    const auto shown = shown_arn(region, reference);
    auto current = catalog_.record(region.name(), reference.name, shown);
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
        auto held = names_.hold(region.name(), reference.name);
        auto revision = ids_->uuid();
        auto package = packages_.store(region.name(), reference.name, revision, code);
        catalog::Record before;
        try {
            std::tie(before, updated) =
                revise(region, reference, CodeChange{std::move(revision), package, clock_->now()});
        } catch (const AwsError&) {
            packages_.release(package, {});
            throw;
        }
        packages_.release(before->latest.code, version_packages(*before));
    }
    if (publish) return publish_version(region, reference, "");
    return updated;
}

std::pair<catalog::Record, LambdaFunction> Lambda::revise(const Region& region,
                                                          const FunctionRef& reference,
                                                          CodeChange change) {
    auto result = catalog_.revise(
        region.name(), reference.name, shown_arn(region, reference),
        [&](FunctionRecord& record, const catalog::Record& before) {
            auto latest = catalog::replace_code(record, std::move(change.package),
                                                std::move(change.revision_id), change.time);
            return std::make_pair(before, std::move(latest));
        });
    notice(region, reference.name);
    return result;
}

LambdaFunction Lambda::update_configuration(const Region& region, const FunctionRef& reference,
                                            const models::lambda::ConfigurationChange& change) {
    // Every setting is checked before the function is looked up.
    if (change.role) validation::check_role(*change.role);
    validation::check_limits(change.timeout, change.memory_size);
    if (change.runtime) validation::check_runtime(*change.runtime, runtimes_);
    if (change.environment) {
        validation::check_environment(*change.environment);
        check_reserved(*change.environment);
    }
    std::optional<std::string> role_id;
    if (change.role) role_id = admit_role(*change.role);
    auto revision = ids_->uuid();
    const auto time = clock_->now();
    auto updated = catalog_.revise(region.name(), reference.name, shown_arn(region, reference),
                                   [&](FunctionRecord& record) {
                                       return catalog::update_configuration(
                                           record, change, role_id, std::move(revision), time);
                                   });
    notice(region, reference.name);
    return updated;
}

void Lambda::delete_function(const Region& region, const FunctionRef& reference) {
    const auto shown = shown_arn(region, reference);
    if (!reference.qualifier) {
        std::optional<AwsError> failure;
        catalog::Record removed;
        {
            // Held from the removal until the code tree is gone: a creation of the same name
            // waits, so its new code is not removed with the old.
            auto held = names_.hold(region.name(), reference.name);
            removed = catalog_.remove(region.name(), reference.name, shown);
            try {
                packages_.release_all(region.name(), reference.name);
            } catch (const AwsError& error) {
                failure = error;
            }
        }
        // A failed code removal still ends the leases and the containers of the function.
        revoke_leases(removed->latest.arn, std::nullopt);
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
    auto [removed, before] = catalog_.revise(
        region.name(), reference.name, shown,
        [&](FunctionRecord& record, const catalog::Record& old) {
            return std::make_pair(catalog::delete_version(record, qualifier), old);
        });
    notice(region, reference.name);
    std::optional<AwsError> failure;
    try {
        auto keep = version_packages(*before, &removed.version);
        keep.insert(keep.begin(), before->latest.code);
        packages_.release(removed.code, keep);
    } catch (const AwsError& error) {
        failure = error;
    }
    revoke_leases(removed.arn, removed.version);
    retire(removed.arn, removed.version);
    if (failure) throw *failure;
}

void Lambda::retire(const std::string& function_arn,
                    const std::optional<std::string>& version) const {
    if (!pool_) return;
    auto work = [pool = pool_, function_arn, version] { pool->retire(function_arn, version); };
    if (background_) {
        background_->submit_correlated(std::move(work));
    } else {
        work();
    }
}

}  // namespace quoravin::services::lambda
