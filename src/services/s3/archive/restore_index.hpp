// The restore index: per bucket, the keys whose current record or whose version list holds a
// record with an active restore (or a restore text that does not read), so that the restore pass
// looks at those records only. Owned by the S3 service object, which files every commit's
// difference in it; safe to share between threads (one mutex, a leaf of the lock order).
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "models/s3/records.hpp"

namespace quoravin::services::s3::archive {

class RestoreIndex {
  public:
    // The keys of one bucket to look at, each set in byte order.
    struct Keys {
        std::set<std::string, std::less<>> current;   // the current record counts
        std::set<std::string, std::less<>> versions;  // some record of the version list counts
    };
    // Whether the pass must look at the record: its restore is active or does not read.
    static bool counts(const models::s3::Object& object);

    // Files `bucket` afresh, walking every record.
    void rebuild(const models::s3::Bucket& bucket);
    // After a commit of one bucket, `before` its value until then (null: new), `after` the
    // committed one (null: removed). Costs the difference.
    void note(const models::s3::Bucket* before, const models::s3::Bucket* after);
    // The buckets with keys to look at, in byte order of their names.
    std::vector<std::pair<std::string, Keys>> filed() const;
    // How many keys are filed, over every bucket.
    std::size_t size() const;

  private:
    static void file_current(Keys& keys, const std::string& key, const models::s3::ObjectPtr* is);
    static void file_versions(Keys& keys, const std::string& key,
                              const models::s3::VersionList* is);
    // The same after a change of the key's list from `was`, reading only what the change
    // touched (the key's entry in `keys` being that of `was`).
    static void refile_versions(Keys& keys, const std::string& key,
                                const models::s3::VersionList* was,
                                const models::s3::VersionList* is);

    mutable std::mutex mutex_;
    std::map<std::string, Keys, std::less<>> buckets_;
};

}  // namespace quoravin::services::s3::archive
