/*
 * Gives each ECS task a random token that stands for a renewable role session. A token is issued,
 * written into a container's environment, exchanged for credentials on each fetch, and finally
 * released with its sessions revoked. Two levels of locking carry this: the table's mutex is held
 * just long enough to find or move entries, and the slower session calls on a stored entry run
 * under that entry's own mutex.
 */
#include "services/ecs/credentials/credentials.hpp"

#include <spdlog/spdlog.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <utility>

#include "models/error.hpp"

namespace quoravin::services::ecs::credentials {
namespace {

using models::workload::WorkloadCredentialError;
using models::workload::WorkloadCredentials;

relay::WorkloadEndpoint endpoint_of(const std::string& url) {
    auto endpoint = relay::workload_endpoint(url);
    if (!endpoint) throw std::invalid_argument("not an http or https URL: " + url);
    return *endpoint;
}

std::string without_hyphens(std::string text) {
    text.erase(std::remove(text.begin(), text.end(), '-'), text.end());
    return text;
}

}  // namespace

bool token_form(std::string_view token) {
    return !token.empty() && std::all_of(token.begin(), token.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

// `endpoint_` is computed from the member `source_`, not from the parameter, which has been moved
// from by then. This relies on `source_` being declared before `endpoint_`.
TaskCredentials::TaskCredentials(workload_identity::WorkloadCredentialSource source,
                                 ids::IdSourceHandle ids, clock::ClockHandle clock)
    : source_(std::move(source)),
      endpoint_(endpoint_of(source_.endpoint_url)),
      ids_(std::move(ids)),
      clock_(std::move(clock)) {}

std::string TaskCredentials::issue(const std::string& task_arn, const std::string& role_arn) {
    auto entry = std::make_shared<Entry>();
    entry->task = task_arn;
    const auto slash = task_arn.rfind('/');
    entry->grant.role_arn = role_arn;
    entry->grant.session_name = slash == std::string::npos ? task_arn : task_arn.substr(slash + 1);
    entry->grant.workload_arn = task_arn;
    entry->grant.kind = models::workload::WorkloadKind::EcsTask;
    entry->grant.duration_seconds = lifetime_seconds;
    // The session is issued before the table is touched, so an error thrown here leaves no entry
    // behind.
    entry->credentials = source_.sessions->issue(entry->grant);
    // Two UUIDs, the first drawn first.
    auto token = without_hyphens(ids_->uuid());
    token += without_hyphens(ids_->uuid());
    std::lock_guard lock(mutex_);
    table_[token] = std::move(entry);
    return token;
}

clients::containers::ContainerSpec TaskCredentials::attach(clients::containers::ContainerSpec spec,
                                                           std::string_view token) const {
    spec.env.emplace_back("AWS_CONTAINER_CREDENTIALS_FULL_URI",
                          endpoint_.inside_url() + std::string(route_prefix) + std::string(token));
    spec.env.emplace_back("AWS_ENDPOINT_URL", source_.endpoint_url);
    return spec;
}

std::optional<WorkloadCredentials> TaskCredentials::fetch(std::string_view token) {
    std::shared_ptr<Entry> entry;
    {
        std::lock_guard lock(mutex_);
        auto found = table_.find(token);
        if (found == table_.end()) return std::nullopt;
        // The shared pointer keeps the entry alive after the table's mutex is let go, even if
        // `release` erases it meanwhile.
        entry = found->second;
    }
    std::lock_guard hold(entry->mutex);
    // `release` may have run between the two locks. Renewing then would open a session that
    // nothing would revoke.
    if (entry->released) return std::nullopt;
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(
                          entry->credentials.expiration - clock_->now())
                          .count();
    // Whole seconds are compared with the fraction cut off: 901 left returns the stored
    // credentials, while 900.9 counts as 900 and renews.
    if (left > renewal_seconds) return entry->credentials;
    auto renewed = source_.sessions->issue(entry->grant);
    // The old key is kept because its session is not revoked at renewal; `release` needs it later.
    // The new session is already in hand here, so a refused renewal changes nothing.
    entry->retired.push_back(std::move(entry->credentials.access_key_id));
    entry->credentials = std::move(renewed);
    return entry->credentials;
}

void TaskCredentials::release(const std::string& task_arn) {
    std::vector<std::shared_ptr<Entry>> taken;
    {
        std::lock_guard lock(mutex_);
        for (auto it = table_.begin(); it != table_.end();) {
            if (it->second->task == task_arn) {
                taken.push_back(std::move(it->second));
                it = table_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& entry : taken) {
        // Waiting for the entry's mutex lets a renewal in progress finish, so its new key is among
        // those revoked below.
        std::lock_guard hold(entry->mutex);
        entry->released = true;
        auto keys = entry->retired;
        keys.push_back(entry->credentials.access_key_id);
        for (const auto& key : keys) {
            try {
                source_.sessions->revoke(key);
            } catch (const WorkloadCredentialError& error) {
                spdlog::warn("cannot revoke task credentials: {}", error.what());
            } catch (const AwsError& error) {
                spdlog::warn("cannot revoke task credentials: {}", error.message);
            }
        }
    }
}

std::size_t TaskCredentials::size() const {
    std::lock_guard lock(mutex_);
    return table_.size();
}

}  // namespace quoravin::services::ecs::credentials
