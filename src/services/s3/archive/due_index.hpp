// The lifecycle due index: for each bucket with a lifecycle configuration, the first second at
// which each kind of lifecycle work on a key (expiration, lone delete marker, transition) or on an
// upload (abort) falls due, so that a pass takes only the due work instead of walking the bucket.
// Owned by the S3 service object, which files every commit's difference in it; safe to share
// between threads (one mutex, a leaf of the lock order).
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "models/s3/records.hpp"
#include "services/s3/archive/rules.hpp"

namespace quoravin::services::s3::lifecycle {

// The kinds of lifecycle work; a key has at most one entry of each of the first three, an upload
// one `Abort` entry.
enum class Work : std::uint8_t { Expiration, LoneMarker, Transition, Abort };

// The class a due transition of `rules` names for `object` at `now` (the coldest ranked above its
// own; the later of equal ranks), its place in `bucket` deciding between the current and the
// noncurrent transitions; none when nothing is due.
std::optional<std::string> transition_choice(const models::s3::Bucket& bucket,
                                             const std::string& key,
                                             const models::s3::Object& object,
                                             const std::vector<Rule>& rules,
                                             models::s3::Instant now);
// The first second at which `transition_choice` names a class for `object` as it stands.
std::optional<std::int64_t> transition_at(const models::s3::Bucket& bucket, const std::string& key,
                                          const models::s3::Object& object,
                                          const std::vector<Rule>& rules);
// The first second at which an expiration rule (current or noncurrent) is due for some version
// of `key`, as the pass's expiration phase decides.
std::optional<std::int64_t> expiration_at(const models::s3::Bucket& bucket, const std::string& key,
                                          const std::vector<Rule>& rules);

class DueIndex {
  public:
    // Files `bucket` afresh: every key and upload when it holds a lifecycle configuration,
    // nothing (and no entry left) when it does not.
    void rebuild(const models::s3::Bucket& bucket);
    // After a commit of one bucket, `before` its value until then (null: new), `after` the
    // committed one (null: removed). Costs the difference, unless the configuration or MFA
    // Delete changed, which rebuilds the bucket.
    void note(const models::s3::Bucket* before, const models::s3::Bucket* after);
    // The buckets filed, in byte order of their names.
    std::vector<std::string> buckets() const;
    // The keys (upload ids for `Abort`) of `bucket` whose `work` is due at the UTC second
    // `now`, in byte order. Costs the due entries, not the bucket.
    std::vector<std::string> due(std::string_view bucket, Work work, std::int64_t now) const;
    // How many entries the index holds, over every bucket.
    std::size_t size() const;

  private:
    struct Filed {
        std::string document;  // the configuration the entries were computed from
        std::vector<Rule> rules;
        bool mfa = false;  // MFA Delete: no expirations and no lone markers
        // Per kind of work, (second, key or upload id) in due order; and each entry's second.
        std::array<std::set<std::pair<std::int64_t, std::string>>, 4> queues;
        std::array<std::map<std::string, std::int64_t, std::less<>>, 4> at;
    };
    static void file(Filed& filed, Work work, const std::string& name,
                     std::optional<std::int64_t> second);
    static void file_key(Filed& filed, const models::s3::Bucket& bucket, const std::string& key);
    static void file_upload(Filed& filed, const std::string& id,
                            const models::s3::UploadPtr* upload);
    void rebuild_locked(const models::s3::Bucket& bucket);

    mutable std::mutex mutex_;
    std::map<std::string, Filed, std::less<>> buckets_;
};

}  // namespace quoravin::services::s3::lifecycle
