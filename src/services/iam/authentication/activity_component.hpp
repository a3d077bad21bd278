// Activity: the notes of verified callers' use of keys, services and actions,
// kept in memory and flushed into the IAM state.
// A component of the IAM directory, which owns it (one per directory, never copied); safe
// to use from any thread: the notes wait in a ledger with its own lock, flushes run one at a
// time, and what they write goes through the catalog's lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/iam/user_records.hpp"
#include "services/engine/component.hpp"
#include "services/iam/authentication/activity.hpp"

namespace quoravin::services::iam::directory {

class IamComponents;

class Activity : engine::Component<IamComponents> {
  public:
    using Component::Component;

    // Notes a verified caller's successful call for the activity reports: the user key's last
    // use and its owner's last access to the service and action, a role session's access under
    // its role, or the root's last use; nothing for a key IAM does not know. The notes wait in
    // memory for the next flush: nothing is saved here. Throws AwsError when the caller does not
    // resolve (a user name that fails its check, a missing user, a session that does not open).
    void record_verified_use(std::string_view access_key_id, std::string_view service,
                             std::string_view region, std::string_view action) const;
    // Writes every pending activity note into the IAM state in one transaction. Flushes run one
    // at a time. Throws the catalog's AwsError; the notes then stay pending for the next flush.
    void flush_activity();
    // The last use of the access key noted since the last flush, if any.
    std::optional<models::iam::LastUsed> pending_key_use(std::string_view access_key_id) const;
    // {"user_name", "last_used"} of the access key as GetAccessKeyLastUsed shows it: the later
    // of the use noted since the last flush and the stored one, so that a note of an earlier
    // call that came late never hides a later call's use. NoSuchEntity "access key" when there
    // is none.
    nlohmann::json key_last_use(std::string_view access_key_id) const;

  private:
    // Starts a flush of the activity notes on the background runner, unless one is asked for
    // already or there is no runner.
    void wake_activity_flush() const;
    mutable authentication::activity::Ledger ledger_;
    std::mutex flush_mutex_;
    mutable std::atomic<bool> wake_pending_{false};
};

}  // namespace quoravin::services::iam::directory
