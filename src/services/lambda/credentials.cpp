#include "services/lambda/credentials.hpp"

#include <array>

#include <spdlog/spdlog.h>

#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"
#include "services/lambda/errors.hpp"

namespace quoravin::services::lambda::credentials {

using models::workload::WorkloadCredentialError;

namespace {

constexpr std::array<std::string_view, 10> reserved{
    "AWS_REGION",
    "AWS_DEFAULT_REGION",
    "AWS_ACCESS_KEY_ID",
    "AWS_SECRET_ACCESS_KEY",
    "AWS_SESSION_TOKEN",
    "AWS_ENDPOINT_URL",
    "AWS_LAMBDA_FUNCTION_NAME",
    "AWS_LAMBDA_FUNCTION_VERSION",
    "AWS_LAMBDA_FUNCTION_TIMEOUT",
    "AWS_LAMBDA_FUNCTION_MEMORY_SIZE",
};

// Whole seconds from `now` to `expiration`, truncated toward zero.
std::int64_t seconds_left(Instant expiration, clock::WallTime now) {
    return std::chrono::duration_cast<std::chrono::seconds>(expiration - now).count();
}

}  // namespace

bool is_reserved(std::string_view name) {
    for (auto candidate : reserved) {
        if (candidate == name) return true;
    }
    return false;
}

std::vector<std::string> reserved_names(const std::map<std::string, std::string>& variables) {
    std::vector<std::string> names;
    for (const auto& [name, value] : variables) {
        if (is_reserved(name)) names.push_back(name);
    }
    return names;
}

AwsError reserved_keys(const std::vector<std::string>& names) {
    std::string listed;
    for (const auto& name : names) {
        if (!listed.empty()) listed += ", ";
        listed += name;
    }
    return errors::invalid_parameter(
        "Lambda was unable to configure your environment variables because the environment "
        "variables you have provided contains reserved keys that are currently not supported "
        "for modification. Reserved keys used in this request: " +
        listed);
}

void refuse_reserved(const std::map<std::string, std::string>& variables) {
    if (auto names = reserved_names(variables); !names.empty()) throw reserved_keys(names);
}

AwsError assumption_failure(std::string_view role, const WorkloadCredentialError& failure) {
    switch (failure.kind()) {
        case WorkloadCredentialError::Kind::Quota:
            return AwsError("TooManyRequestsException",
                            "Lambda cannot obtain credentials for role " + std::string(role) +
                                ": " + failure.what() + ".",
                            429);
        case WorkloadCredentialError::Kind::Other:
            return AwsError("ServiceException", failure.what(), 500);
        case WorkloadCredentialError::Kind::MissingRole:
        case WorkloadCredentialError::Kind::UntrustedRole:
        case WorkloadCredentialError::Kind::ReplacedRole:
            break;
    }
    return AwsError("AccessDeniedException",
                    "Lambda was unable to assume the function's execution role " +
                        std::string(role) + ": " + failure.what() + ".",
                    502);
}

AwsError admission_failure(const WorkloadCredentialError& failure) {
    if (failure.kind() == WorkloadCredentialError::Kind::Other) {
        return AwsError("ServiceException", failure.what(), 500);
    }
    return errors::invalid_parameter("The role defined for the function cannot be assumed by Lambda.");
}

Leases::Leases(std::shared_ptr<workload_identity::WorkloadSessions> sessions,
               std::shared_ptr<const clock::Clock> clock, std::shared_ptr<const ids::IdSource> ids)
    : sessions_(std::move(sessions)), clock_(std::move(clock)), ids_(std::move(ids)) {}

std::shared_ptr<Leases::Entry> Leases::entry(const Key& key) {
    std::lock_guard lock(mutex_);
    auto& slot = entries_[key];
    if (!slot) slot = std::make_shared<Entry>();
    return slot;
}

void Leases::forget(const Key& key, const std::shared_ptr<Entry>& entry) {
    // Called with the entry's mutex held: entry before table is the one order both are taken in.
    std::lock_guard lock(mutex_);
    auto found = entries_.find(key);
    if (found != entries_.end() && found->second == entry) entries_.erase(found);
    entry->removed = true;
}

std::shared_ptr<const Lease> Leases::lease(const models::lambda::LambdaFunction& function,
                                           const std::string& role_id,
                                           const std::function<void()>& exists) {
    const Key key{function.arn, function.version};
    for (;;) {
        auto slot = entry(key);
        std::lock_guard hold(slot->mutex);
        // Revocation took this entry out while we waited: start again from the table.
        if (slot->removed) continue;
        const auto& current = slot->lease;
        if (current && current->revision == function.revision_id &&
            current->credentials.role_id == role_id &&
            seconds_left(current->credentials.expiration, clock_->now()) >
                static_cast<std::int64_t>(function.timeout) + renewal_margin_seconds) {
            return current;
        }
        try {
            exists();
            slot->lease = renewed(function, current);
        } catch (...) {
            // A first issue that failed leaves no empty entry behind.
            if (!slot->lease) forget(key, slot);
            throw;
        }
        return slot->lease;
    }
}

std::shared_ptr<const Lease> Leases::renewed(const models::lambda::LambdaFunction& function,
                                             const std::shared_ptr<const Lease>& previous) {
    models::workload::WorkloadGrant grant;
    grant.role_arn = function.role;
    grant.session_name = function.name;
    grant.workload_arn = function.arn;
    grant.kind = models::workload::WorkloadKind::Lambda;
    grant.duration_seconds = requested_seconds;
    auto lease = std::make_shared<Lease>();
    try {
        lease->credentials = sessions_->issue(grant);
    } catch (const WorkloadCredentialError& failure) {
        throw assumption_failure(function.role, failure);
    }
    lease->id = ids_->uuid();
    lease->revision = function.revision_id;
    if (previous) {
        const auto now = clock_->now();
        for (const auto& earlier : previous->history) {
            if (earlier.expiration > now) lease->history.push_back(earlier);
        }
        if (previous->credentials.expiration > now) {
            lease->history.push_back(
                {previous->credentials.access_key_id, previous->credentials.expiration});
        }
    }
    return lease;
}

void Leases::revoke(const std::string& function_arn, const std::optional<std::string>& version) {
    std::vector<std::shared_ptr<Entry>> taken;
    {
        std::lock_guard lock(mutex_);
        auto at = entries_.lower_bound(Key{function_arn, version.value_or("")});
        while (at != entries_.end() && at->first.first == function_arn &&
               (!version || at->first.second == *version)) {
            taken.push_back(std::move(at->second));
            at = entries_.erase(at);
        }
    }
    for (const auto& slot : taken) {
        std::lock_guard hold(slot->mutex);
        slot->removed = true;
        auto lease = std::move(slot->lease);
        if (!lease) continue;
        const auto now = clock_->now();
        std::vector<std::string> keys;
        for (const auto& earlier : lease->history) {
            if (earlier.expiration > now) keys.push_back(earlier.access_key_id);
        }
        if (lease->credentials.expiration > now) keys.push_back(lease->credentials.access_key_id);
        for (const auto& key : keys) {
            try {
                sessions_->revoke(key);
            } catch (const std::exception& failure) {
                spdlog::warn("cannot revoke function credentials: {}", failure.what());
            }
        }
    }
}

std::shared_ptr<const Lease> Leases::held(const std::string& function_arn,
                                          const std::string& version) const {
    std::shared_ptr<Entry> slot;
    {
        std::lock_guard lock(mutex_);
        auto found = entries_.find(Key{function_arn, version});
        if (found == entries_.end()) return nullptr;
        slot = found->second;
    }
    std::lock_guard hold(slot->mutex);
    return slot->lease;
}

std::size_t Leases::size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
}

}  // namespace quoravin::services::lambda::credentials
