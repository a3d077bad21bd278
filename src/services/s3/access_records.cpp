// The admission of server access log records: a logged request leaves one Log intent in its
// bucket's outbox, which the delivery pass writes into the log target.
#include "services/s3/delivery/access_log.hpp"
#include "services/s3/delivery/logging.hpp"
#include "services/s3/s3.hpp"

namespace quoravin::services::s3 {

using models::error::AwsError;

namespace {

// Intents a bucket's outbox may hold before access-log records are refused.
constexpr std::size_t kAccessLogQueue = 4096;

}  // namespace

void S3::record_access(std::string_view bucket_name, std::string_view key,
                       const AwsRequest& request, int status) {
    const auto setting_of = [](const Bucket& record) -> const std::string* {
        const auto found = record.settings.find("logging");
        return found == record.settings.end() ? nullptr : &found->second;
    };
    {
        const BucketPtr first = bucket(bucket_name);
        const auto* stored = setting_of(*first);
        if (!stored || !delivery::logging(*stored)) return;
    }
    if (request.headers.contains("x-quoravin-delivery-origin")) return;
    const std::string line = delivery::access_log_line({.account = account_,
                                                        .bucket = bucket_name,
                                                        .key = key,
                                                        .request_id = request.request_id,
                                                        .method = request.method,
                                                        .status = status,
                                                        .time = clock_->now()});
    const auto held = gate(bucket_name);
    std::lock_guard lock(*held);
    const BucketPtr read = bucket(bucket_name);
    const auto* stored = setting_of(*read);
    const auto target = stored ? delivery::logging(*stored) : std::nullopt;
    if (!target) return;  // switched off meanwhile
    if (read->intents.size() >= kAccessLogQueue) {
        throw AwsError("SlowDown", "S3 access log queue is full", 503);
    }
    delivery::Intent intent;
    intent.id = ids_->uuid();
    intent.region = read->region;
    intent.key = std::string(key);
    intent.target = delivery::target::Log{target->bucket, target->prefix, line};
    Bucket working = *read;
    working.intents.insert_or_assign(working.intents.next_position(),
                                     models::s3::seal(std::move(intent)));
    commit(read.get(), &working, Outbox::Prepared);
}

}  // namespace quoravin::services::s3
