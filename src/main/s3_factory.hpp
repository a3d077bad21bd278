// The S3 state of the installation under "s3" of the data directory: the blob store sealed with
// the key ".sse-key" (made on first start), the catalog "catalog.sqlite" of the account, and the
// service object over them, which the S3 factory (below) gives the region partitions
// and the configured quotas, and the `--check` mode checks. Each runs once per process.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "main/factory.hpp"

namespace quoravin {

// The S3 state, opened and checked against its blobs in the background, its delivery worker
// started with the server; keeps services::s3::S3.
BuiltService s3(Build& build);
// The S3 endpoint once more, for the requests signed for "s3express"; takes the endpoint the S3
// factory kept.
BuiltService s3express(Build& build);
// The S3 endpoint once more, for WriteGetObjectResponse, which is signed for
// "s3-object-lambda"; takes the endpoint the S3 factory kept.
BuiltService s3_object_lambda(Build& build);

struct Foundation;

namespace services::s3 {
class S3;
}
namespace services::ids {
class IdSource;
}
namespace services::clock {
class Clock;
}

// Opens the blob store, the key and the catalog under `data_dir`/s3 and loads the state over
// them (`S3::persistent`); the builder steps are the caller's. Throws AwsError, or Failure when
// the key is gone while the catalog exists.
std::unique_ptr<services::s3::S3> open_s3_state(
    const std::filesystem::path& data_dir, const std::string& account,
    std::shared_ptr<const services::ids::IdSource> ids,
    std::shared_ptr<const services::clock::Clock> clock);

// The `--check` mode's work: opens the S3 state under `data_dir`/s3 and runs the whole check
// of the stored objects in the foreground (`S3::check_stored`), printing each record set aside,
// each kept record whose blob does not read, and a summary. Answers 0 when every record matched
// its blob, 1 when some were set aside or do not read. Throws Failure when the state cannot be
// opened (a key that does not match the stored objects among the causes) or the check fails.
int check_s3(const std::filesystem::path& data_dir, const std::string& account);


}  // namespace quoravin
