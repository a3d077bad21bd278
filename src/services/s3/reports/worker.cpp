// The report worker's pass: for every bucket holding report configurations, the due reports
// produced and their receipts (or error codes) recorded, and the tiering moves made, within one
// budget; and the loop that runs it once a second.
#include <fmt/format.h>

#include <algorithm>
#include <thread>

#include "services/background/background.hpp"
#include "services/loops/delay_loop.hpp"
#include "services/loops/round.hpp"
#include "services/s3/components.hpp"
#include "services/s3/reports/configurations.hpp"
#include "services/s3/reports/metadata.hpp"
#include "services/s3/reports/provider.hpp"
#include "services/s3/reports/report_objects.hpp"
#include "services/s3/reports/report_worker.hpp"
#include "services/s3/reports/state.hpp"

namespace quoravin::services::s3 {

using nlohmann::json;

namespace {

// The items one pass of the worker does at most.
constexpr std::size_t kReportItemsPerPass = 100;
// The receipts and the errors each keep this many entries, those of the greatest keys.
constexpr std::size_t kWorkEntries = 10'000;

void cap(std::map<std::string, std::string>& entries) {
    while (entries.size() > kWorkEntries) entries.erase(entries.begin());
}

// The errors a receipt of `key` clears: those of the same configuration (its key up to the
// period) for a report, the same key for anything else.
void clear_errors(std::map<std::string, std::string>& errors, const std::string& key) {
    if (key.starts_with("metadata/")) {
        errors.erase(key);
        return;
    }
    const auto slash = key.rfind('/');
    if (slash == std::string::npos) {
        errors.erase(key);
        return;
    }
    const std::string_view prefix(key.data(), slash + 1);
    auto it = errors.lower_bound(std::string(prefix));
    while (it != errors.end() && it->first.starts_with(prefix)) it = errors.erase(it);
}

bool enabled_inventory(const json& configuration) {
    const auto enabled = configuration.find("IsEnabled");
    return enabled != configuration.end() && enabled->is_boolean() && enabled->get<bool>();
}

}  // namespace

void reports::ReportWorker::report_receipt(std::string_view bucket_name, const std::string& key,
                                           const std::string& digest,
                                           const std::optional<std::string>& error,
                                           const std::optional<std::string>& generation) {
    auto held = changes_.gate(bucket_name);
    std::lock_guard lock(*held);
    const BucketPtr read = s3().bucket(bucket_name);
    Bucket working = *read;
    auto state = reports::state(working);
    if (!error && generation) {
        const auto slash = key.rfind('/');
        const auto kind_end = key.find('/');
        if (slash != std::string::npos && kind_end < slash &&
            reports::generation(state, key.substr(0, kind_end),
                                key.substr(kind_end + 1, slash - kind_end - 1)) != *generation) {
            return;  // put again meanwhile: the next pass writes the report anew
        }
    }
    if (error) {
        // An error recorded already changes nothing: no commit.
        if (const auto found = state.errors.find(key);
            found != state.errors.end() && found->second == *error) {
            return;
        }
        state.errors[key] = *error;
        cap(state.errors);
    } else {
        state.receipts[key] = digest;
        clear_errors(state.errors, key);
        cap(state.receipts);
    }
    reports::save(working, state);
    changes_.commit(read.get(), &working);
}

json reports::ReportWorker::report_status(std::string_view bucket_name) const {
    const auto state = reports::state(*s3().bucket(bucket_name));
    json out = json::object();
    out["errors"] = state.errors;
    out["journalRows"] = state.journal.size();
    out["receipts"] = state.receipts;
    out["targets"] = state.targets;
    return out;
}

std::chrono::seconds reports::ReportWorker::report_retry_delay(unsigned failures) {
    constexpr std::chrono::seconds kLongest(300);
    if (failures >= 10) return kLongest;
    if (failures == 0) return std::chrono::seconds(1);
    return std::min(kLongest, std::chrono::seconds(std::int64_t{1} << (failures - 1)));
}

bool reports::ReportWorker::report_waits(const std::string& bucket, const std::string& key,
                                         const std::string& digest,
                                         const std::string& generation,
                                         models::date_time::Instant now) {
    std::lock_guard lock(retries_mutex_);
    const auto of_bucket = retries_.find(bucket);
    if (of_bucket == retries_.end()) return false;
    const auto found = of_bucket->second.find(key);
    if (found == of_bucket->second.end()) return false;
    const Retry& retry = found->second;
    // Another configuration (a put since, even of the same document) is tried at once.
    if (retry.digest != digest || retry.generation != generation) return false;
    return now < retry.next;
}

void reports::ReportWorker::note_report_attempt(const std::string& bucket, const std::string& key,
                                                const std::string& digest,
                                                const std::string& generation, bool failed,
                                                models::date_time::Instant now) {
    std::lock_guard lock(retries_mutex_);
    if (!failed) {
        if (const auto of_bucket = retries_.find(bucket); of_bucket != retries_.end()) {
            of_bucket->second.erase(key);
            if (of_bucket->second.empty()) retries_.erase(of_bucket);
        }
        return;
    }
    Retry& retry = retries_[bucket][key];
    if (retry.digest != digest || retry.generation != generation) {
        retry = Retry{digest, generation, 0, {}};
    }
    ++retry.failures;
    retry.next = now + report_retry_delay(retry.failures);
}

void reports::ReportWorker::keep_retries(const std::vector<std::string>& names) {
    std::lock_guard lock(retries_mutex_);
    std::erase_if(retries_, [&](const auto& entry) {
        return !std::binary_search(names.begin(), names.end(), entry.first);
    });
}

void reports::ReportWorker::keep_retries(const std::string& bucket,
                                         const std::set<std::string>& keys) {
    std::lock_guard lock(retries_mutex_);
    const auto of_bucket = retries_.find(bucket);
    if (of_bucket == retries_.end()) return;
    std::erase_if(of_bucket->second,
                  [&](const auto& entry) { return !keys.contains(entry.first); });
    if (of_bucket->second.empty()) retries_.erase(of_bucket);
}

std::size_t reports::ReportWorker::reconcile_reports(std::size_t limit) {
    const auto provider = s3().reports().reports_provider();
    std::size_t done = 0;
    const auto names = report_buckets_.names();
    // What the tiering step kept for a bucket that holds no configuration any more goes.
    tiering_index_.keep_only(names);
    keep_retries(names);
    keep_projections(names);
    for (const auto& name : names) {
        if (done >= limit) break;
        BucketPtr copy;
        try {
            copy = s3().bucket(name);
        } catch (const AwsError& error) {
            if (error.code == "NoSuchBucket") continue;
            throw;
        }
        const auto state = reports::state(*copy);
        if (const auto tiering = state.configs.find("tiering");
            tiering == state.configs.end() || tiering->second.empty()) {
            tiering_index_.forget(name);
        }
        // The work keys of this pass; the failed work of other keys is forgotten once the pass
        // went through every configuration of the bucket.
        std::set<std::string> keys;
        bool whole = true;
        for (const auto& [kind, configurations] : state.configs) {
            for (const auto& [id, configuration] : configurations) {
                if (done >= limit) {
                    whole = false;
                    break;
                }
                if (kind == "tiering") {
                    done += reconcile_tiering(copy, state, id, configuration, limit - done);
                    continue;
                }
                if (kind == "inventory" && !enabled_inventory(configuration)) continue;
                const auto period = reports::period_number(s3().clock().now(),
                                                           reports::period_length(configuration));
                const std::string key = fmt::format("{}/{}/{}", kind, id, period);
                const std::string digest = reports::digest(configuration);
                const std::string generation = reports::generation(state, kind, id);
                keys.insert(key);
                if (const auto found = state.receipts.find(key);
                    found != state.receipts.end() && found->second == digest) {
                    continue;
                }
                if (report_waits(name, key, digest, generation, s3().clock().now())) continue;
                std::optional<std::string> failure;
                try {
                    produce_report(*provider, *copy, kind, id, configuration, period, generation);
                } catch (const AwsError& error) {
                    failure = error.code;
                }
                note_report_attempt(name, key, digest, generation, failure.has_value(),
                                    s3().clock().now());
                if (!failure && receipt_pause_.count() > 0) {
                    std::this_thread::sleep_for(receipt_pause_);
                }
                // The same error as the one the state holds is not recorded again.
                if (const auto found = state.errors.find(key);
                    failure && found != state.errors.end() && found->second == *failure) {
                    continue;
                }
                report_receipt(name, key, digest, failure, generation);
                if (!failure) ++done;
            }
            if (done >= limit) {
                whole = false;
                break;
            }
        }
        if (whole) keep_retries(name, keys);
        if (!state.metadata.is_null() && done < limit) {
            done += reconcile_metadata(*provider, copy, state, limit - done);
        }
    }
    return done;
}

void reports::ReportWorker::start_reports(const std::shared_ptr<S3Components>& s3,
                                          std::shared_ptr<const loops::Pace> pace,
                                          std::shared_ptr<background::Background> runner) {
    loops::start_delay_loop(
        *runner, std::move(pace), std::chrono::seconds(1), s3, [](S3Components& service) {
            loops::run_round(
                {"S3 report worker failed", true, "S3 report worker interrupted"},
                [&] { service.report_worker().reconcile_reports(kReportItemsPerPass); });
        });
}

}  // namespace quoravin::services::s3
