// ReportBuckets: the names of the buckets whose reports state holds report configurations (or a
// metadata configuration), kept as commits install bucket values, so that the report worker
// visits those buckets alone. Owned by the S3 service; safe from many threads.
#pragma once

#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "models/s3/records.hpp"

namespace quoravin::services::s3::reports {

class ReportBuckets {
  public:
    // Notes the value of the bucket `name` that a commit installed in place of `previous`
    // (null: the bucket is new; `value` null: the bucket is gone). Reads the reports state only
    // when its stored text changed. Never fails: a state that does not read keeps the bucket
    // listed, so that the worker reports it.
    void note(std::string_view name, const models::s3::Bucket* previous,
              const models::s3::Bucket* value);
    // The names, in byte order.
    std::vector<std::string> names() const;

  private:
    mutable std::mutex mutex_;
    std::set<std::string, std::less<>> names_;
};

}  // namespace quoravin::services::s3::reports
