// The recording of verified use: what a verified caller's successful call leaves for the
// activity reports (the signing key's last use, the root's last use, and each principal's last
// access to a service and action), and the ledger that holds these notes in memory until a flush
// writes them into the IAM state, so that no request waits for an IAM save. The ledger is safe to
// use from any thread; it holds identifiers, names and times, never a secret.
#pragma once

#include <cstddef>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "services/clock/clock.hpp"
#include "services/loops/round.hpp"

namespace quoravin::services::iam::authentication::activity {

// The account setting of the root credentials' last use, and the prefix of the principals'
// service-access records ("usage:" + principal id + ":" + service + ":" + action).
inline constexpr std::string_view root_last_used_key = "root_last_used";
inline constexpr std::string_view usage_prefix = "usage:";

// The warning of a failed flush, with the code of its error.
inline const loops::RoundWarnings flush_warnings{"Cannot persist IAM request activity", true,
                                                 std::nullopt};

// Past this many pending notes the flush is started at once rather than at its next tick.
inline constexpr std::size_t early_flush_entries = 10'000;

// A principal's last access to one service and action.
struct ServiceAccess {
    std::string arn;
    std::string service;
    std::string region;
    std::string action;
    std::string time;

    bool operator==(const ServiceAccess&) const = default;
};

// {"action", "arn", "region", "service", "time"}.
void to_json(nlohmann::json& out, const ServiceAccess& access);
// A stored record: an object with the five members as texts (other members ignored), or an array
// of exactly five texts in field order. Nothing when it does not read so.
std::optional<ServiceAccess> read_service_access(const nlohmann::json& stored);

// "N/A" when the service is exactly "iam", else the region unchanged.
std::string_view recorded_region(std::string_view service, std::string_view region);
// The RFC 3339 text of a note's time, offset written "+00:00".
std::string recorded_time(clock::WallTime at);

// The notes not yet written, merged: the newest last use per access key, the root's newest last
// use, and the newest access per principal, service and action.
class Ledger {
  public:
    // A last use: {"LastUsedDate", "ServiceName", "Region"} once written.
    struct Use {
        clock::WallTime at;
        std::string service;
        std::string region;
    };
    // A principal's access, stored under its key.
    struct Access {
        clock::WallTime at;
        std::string arn;
        std::string service;
        std::string region;
        std::string action;
    };
    // What one flush takes out of the ledger.
    struct Batch {
        std::map<std::string, Use, std::less<>> keys;  // by access key id
        std::optional<Use> root;
        std::map<std::string, Access, std::less<>> accesses;  // by "usage:" key
        bool empty() const { return keys.empty() && !root && accesses.empty(); }
        std::size_t size() const { return keys.size() + accesses.size() + (root ? 1 : 0); }
    };

    // Each note replaces an older one of the same key and is dropped beside a newer one; each
    // returns how many entries the ledger holds now. The region is kept as given: the caller
    // applies recorded_region.
    std::size_t note_key(std::string_view access_key_id, clock::WallTime at,
                         std::string_view service, std::string_view region);
    std::size_t note_root(clock::WallTime at, std::string_view service, std::string_view region);
    std::size_t note_access(std::string_view principal_id, std::string_view arn, clock::WallTime at,
                            std::string_view service, std::string_view region,
                            std::string_view action);

    // Takes every note out for a flush. Its key uses stay visible to key_use until the flush
    // ends with settle (written) or restore (not written), so that a reader never finds a use
    // neither pending nor stored.
    Batch drain();
    // The batch that drain took out is written.
    void settle();
    // Puts back the notes of a batch that could not be written, where the ledger holds no newer
    // note of the same key.
    void restore(Batch batch);
    // The last use of the key noted and not yet written (pending, or in a flush; the later of
    // the two), if any.
    std::optional<Use> key_use(std::string_view access_key_id) const;
    std::size_t size() const;

  private:
    mutable std::mutex mutex_;
    Batch pending_;
    std::map<std::string, Use, std::less<>> flushing_keys_;
};

}  // namespace quoravin::services::iam::authentication::activity
