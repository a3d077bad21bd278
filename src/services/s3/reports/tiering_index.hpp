// TieringIndex: per bucket, the keys whose INTELLIGENT_TIERING versions a tiering move may
// become due for, each with the earliest instant one is, so that the tiering step looks only at
// what is due. Brought up to date from the difference between the bucket value it last saw and
// the one it is given (the commits in between), and built afresh when the bucket's
// intelligent-tiering configurations change. Owned by the S3 service; safe from many threads.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "models/date_time.hpp"
#include "models/s3/records.hpp"
#include "services/s3/reports/tiering.hpp"

namespace quoravin::services::s3::reports::tiering {

class TieringIndex {
  public:
    // The keys of `bucket` with a version due for a move under one of the enabled plans at
    // `now`, in byte order. `plans` are all of the bucket's intelligent-tiering configurations,
    // `plans_text` their stored form (a change rebuilds the bucket's index).
    std::vector<std::string> due(const models::s3::BucketPtr& bucket,
                                 const std::vector<Plan>& plans, std::string_view plans_text,
                                 Instant now);
    // Drops what is kept for the bucket `name`.
    void forget(std::string_view name);
    // Drops what is kept for every bucket not among `names` (sorted).
    void keep_only(const std::vector<std::string>& names);

  private:
    struct Entry {
        models::s3::BucketPtr seen;
        std::string plans_text;
        std::map<std::string, Instant, std::less<>> due_of;  // key → its earliest due instant
        std::set<std::pair<Instant, std::string>> order;
    };
    static void refresh(Entry& entry, const models::s3::Bucket& bucket,
                        const std::vector<Plan>& plans, const std::string& key, Instant now);

    std::mutex mutex_;
    std::map<std::string, Entry, std::less<>> buckets_;
};

}  // namespace quoravin::services::s3::reports::tiering
