// The admission of server access log records: a logged request leaves one Log intent in its
// bucket's outbox, which the delivery pass writes into the log target. Records made after a
// reply are queued in memory and admitted in batches, one commit per bucket.
#include <spdlog/spdlog.h>

#include <map>
#include <utility>

#include "services/background/background.hpp"
#include "services/s3/delivery/access_log.hpp"
#include "services/s3/delivery/deliveries.hpp"
#include "services/s3/delivery/logging.hpp"
#include "services/s3/state.hpp"

namespace quoravin::services::s3 {

using models::error::AwsError;

namespace {

// Intents a bucket's outbox may hold before access-log records are refused; also the bound of
// the lines queued in memory for admission.
constexpr std::size_t kAccessLogQueue = 4096;

const std::string* logging_setting(const Bucket& record) {
    const auto found = record.settings.find("logging");
    return found == record.settings.end() ? nullptr : &found->second;
}

}  // namespace

std::optional<std::string> delivery::Deliveries::access_line(std::string_view bucket_name,
                                                             std::string_view key,
                                                             const delivery::LoggedRequest& request,
                                                             int status) {
    {
        const BucketPtr first = state_.bucket(bucket_name);
        const auto* stored = logging_setting(*first);
        if (!stored || !delivery::logging(*stored)) return std::nullopt;
    }
    if (request.own_delivery) return std::nullopt;
    return delivery::access_log_line({.account = state_.account_,
                                      .bucket = bucket_name,
                                      .key = key,
                                      .request_id = request.request_id,
                                      .method = request.method,
                                      .status = status,
                                      .time = state_.clock_->now()});
}

std::size_t delivery::Deliveries::admit_access_lines(std::string_view bucket_name,
                                                     const std::vector<AccessLine>& lines) {
    const auto held = state_.gate(bucket_name);
    std::lock_guard lock(*held);
    const BucketPtr read = state_.bucket(bucket_name);
    const auto* stored = logging_setting(*read);
    const auto target = stored ? delivery::logging(*stored) : std::nullopt;
    if (!target) return lines.size();  // switched off meanwhile: nothing is owed
    const std::size_t room =
        read->intents.size() >= kAccessLogQueue ? 0 : kAccessLogQueue - read->intents.size();
    if (room == 0) throw AwsError("SlowDown", "S3 access log queue is full", 503);
    const std::size_t taken = std::min(room, lines.size());
    Bucket working = *read;
    for (std::size_t n = 0; n < taken; ++n) {
        delivery::Intent intent;
        intent.id = state_.ids_->uuid();
        intent.region = read->region;
        intent.key = lines[n].key;
        intent.target = delivery::target::Log{target->bucket, target->prefix, lines[n].line};
        working.intents.insert_or_assign(working.intents.next_position(),
                                         models::s3::seal(std::move(intent)));
    }
    state_.commit(read.get(), &working, S3State::Outbox::Prepared);
    return taken;
}

void delivery::Deliveries::record_access(std::string_view bucket_name, std::string_view key,
                                         const delivery::LoggedRequest& request, int status) {
    auto line = access_line(bucket_name, key, request, status);
    if (!line) return;
    admit_access_lines(bucket_name, {{std::string(bucket_name), std::string(key), std::move(*line)}});
}

void delivery::Deliveries::record_access_later(std::string_view bucket_name, std::string_view key,
                                               const delivery::LoggedRequest& request, int status) {
    auto line = access_line(bucket_name, key, request, status);
    if (!line) return;
    {
        std::lock_guard lock(access_mutex_);
        if (access_lines_.size() >= kAccessLogQueue) {
            drop_access_lines(1, "the admission queue is full");
            return;
        }
        access_lines_.push_back({std::string(bucket_name), std::string(key), std::move(*line)});
        if (access_draining_) return;
        access_draining_ = true;
    }
    state_.run_beside([](S3Components& s3) { s3.deliveries().drain_access_lines(); });
}

void delivery::Deliveries::drain_access_lines() {
    while (true) {
        std::vector<AccessLine> taken;
        {
            std::lock_guard lock(access_mutex_);
            if (access_lines_.empty()) {
                access_draining_ = false;
                return;
            }
            taken.swap(access_lines_);
        }
        // The lines of each bucket, in arrival order.
        std::map<std::string, std::vector<AccessLine>, std::less<>> by_bucket;
        for (auto& line : taken) by_bucket[line.bucket].push_back(std::move(line));
        for (const auto& [name, lines] : by_bucket) {
            try {
                const std::size_t admitted = admit_access_lines(name, lines);
                if (admitted < lines.size()) {
                    drop_access_lines(lines.size() - admitted, "S3 access log queue is full");
                }
            } catch (const AwsError& error) {
                if (error.code == "NoSuchBucket") continue;  // no bucket, no log
                drop_access_lines(lines.size(), error.what());
            } catch (const std::exception& error) {
                drop_access_lines(lines.size(), error.what());
            }
        }
    }
}

void delivery::Deliveries::drop_access_lines(std::size_t count, std::string_view why) {
    // One warning for the first drop and for every 1,000th after it.
    const std::uint64_t before = access_dropped_.fetch_add(count);
    if (before == 0 || before / 1000 != (before + count) / 1000) {
        spdlog::warn("S3 access log records dropped: {} ({} in all)", why, before + count);
    }
}

}  // namespace quoravin::services::s3
