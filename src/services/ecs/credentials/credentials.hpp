// TaskCredentials: the task-role credentials of running ECS tasks. A task whose definition names
// a task role gets one token at its start (`issue`); its containers are given the container
// credentials URI of that token on their own loopback address (`attach`), which their relay
// carries to the server's workload endpoint; the credentials route serves each request from
// `fetch`, which renews the session once 900 seconds or less are left; `release` at the task's
// stop record revokes every session the token ever had. Tokens live in memory only.
//
// Shared by the task runtime and the credentials route; safe from any thread. The table's mutex
// only finds, inserts and erases entries; each entry has a mutex of its own, held across its
// renewal and its revocation, so that a renewal stalled inside IAM holds up its own task only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/containers.hpp"
#include "models/workload.hpp"
#include "services/clock/clock.hpp"
#include "services/ecs/relay/directory.hpp"
#include "services/ids/id_source.hpp"
#include "services/workload_identity/workload_sessions.hpp"

namespace quoravin::services::ecs::credentials {

// Seconds of lifetime asked for at every issue and renewal.
inline constexpr std::int64_t lifetime_seconds = 3600;
// A fetch with this many seconds or fewer left renews the session.
inline constexpr std::int64_t renewal_seconds = 900;
// The server's path of a token's credentials: this prefix, then the token.
inline constexpr std::string_view route_prefix = "/_quoravin/workload-credentials/";

// Whether `token` has the form of a token: one or more ASCII letters and digits.
bool token_form(std::string_view token);

class TaskCredentials {
  public:
    // Throws std::invalid_argument when the source's endpoint URL is not an http or https URL.
    TaskCredentials(workload_identity::WorkloadCredentialSource source, ids::IdSourceHandle ids,
                    clock::ClockHandle clock);
    TaskCredentials(const TaskCredentials&) = delete;
    TaskCredentials& operator=(const TaskCredentials&) = delete;

    const std::string& endpoint_url() const { return source_.endpoint_url; }
    // The endpoint as the task containers reach it.
    const relay::WorkloadEndpoint& endpoint() const { return endpoint_; }

    // A new token of 64 hexadecimal digits for a session of the role bound to the task. Throws
    // the WorkloadCredentialError of IAM; the table is then unchanged.
    std::string issue(const std::string& task_arn, const std::string& role_arn);

    // The container with the credentials wiring added to its environment:
    // AWS_CONTAINER_CREDENTIALS_FULL_URI (the endpoint's scheme on 127.0.0.1:E, its path, the
    // route and the token), then AWS_ENDPOINT_URL. Nothing else changes.
    clients::containers::ContainerSpec attach(clients::containers::ContainerSpec spec,
                                              std::string_view token) const;

    // The token's current credentials, renewed first when 900 seconds or less are left; nothing
    // for a token the table does not hold. Throws the WorkloadCredentialError of a refused
    // renewal, the stored credentials staying as they were.
    std::optional<models::workload::WorkloadCredentials> fetch(std::string_view token);

    // Takes every token of the task out of the table and revokes its sessions: the retired ones
    // in order, then the current one. A refused revocation is a warning; the others go on.
    void release(const std::string& task_arn);

    // How many tokens the table holds.
    std::size_t size() const;

  private:
    struct Entry {
        std::mutex mutex;
        std::string task;
        models::workload::WorkloadGrant grant;
        models::workload::WorkloadCredentials credentials;
        std::vector<std::string> retired;
        // Set under the entry's mutex when release took it out of the table.
        bool released = false;
    };

    workload_identity::WorkloadCredentialSource source_;
    relay::WorkloadEndpoint endpoint_;
    ids::IdSourceHandle ids_;
    clock::ClockHandle clock_;
    mutable std::mutex mutex_;
    std::map<std::string, std::shared_ptr<Entry>, std::less<>> table_;
};

}  // namespace quoravin::services::ecs::credentials
