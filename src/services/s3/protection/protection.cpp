/*
 * Decides what protects a new version and whether an existing one may be deleted. validate_upload
 * checks the request's lock headers and the bucket's stored default without changing anything;
 * publish_with_retention later turns them into fields of the version through apply_default, which
 * takes header values as they are and so relies on that earlier check. deletable then judges by
 * those fields alone. The recorded clock in the bucket's settings only moves forward through
 * checkpoint, and defaults are counted from it when it is ahead of the version's own time.
 */
#include "services/s3/protection/protection.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <memory>
#include <mutex>

#include "models/error.hpp"
#include "models/utf8.hpp"
#include "models/xml_reader.hpp"
#include "services/s3/objects.hpp"
#include "services/s3/protection/documents.hpp"

namespace quoravin::services::s3::protection {

namespace date_time = models::date_time;
using models::error::AwsError;
using std::chrono::nanoseconds;

namespace {

using namespace std::string_view_literals;

constexpr std::int64_t kDayNanos = 86'400'000'000'000;
// The only names with the "x-amz-object-lock" prefix that an upload may carry; validate_upload
// refuses the rest.
constexpr std::array kLockHeaders = {"x-amz-object-lock-mode"sv,
                                     "x-amz-object-lock-retain-until-date"sv,
                                     "x-amz-object-lock-legal-hold"sv};

// What a stored configuration says about new versions, read once per stored text.
struct Defaults {
    bool readable = false;  // UTF-8 and XML
    bool present = false;   // holds a DefaultRetention
    std::optional<std::string> mode;
    std::optional<std::int64_t> days;   // Days read as a signed decimal
    std::optional<std::int64_t> years;  // Years read as an unsigned decimal
};

std::optional<std::int64_t> signed_decimal(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
        // from_chars takes a minus but no plus, so the plus is removed by hand. Without this test
        // "+-5" would then read as -5.
        if (text.starts_with('-')) return std::nullopt;
    }
    if (text.empty()) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Out-of-range numbers and trailing characters are refused: "12x" gives nothing rather than
    // 12.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

Defaults read_defaults(std::string_view stored) {
    Defaults read;
    // The early returns leave distinct states: unreadable text has both flags false, while a
    // readable document without a default sets only `readable`. validate_upload refuses the first
    // and accepts the second.
    if (!models::utf8::valid(stored)) return read;
    const auto document = models::xml_reader::read(stored);
    if (!document) return read;
    read.readable = true;
    const auto element = models::xml_reader::find(document->document_element(), "DefaultRetention");
    if (!element) return read;
    read.present = true;
    if (const auto mode = text(element, "Mode")) read.mode = std::string(*mode);
    if (const auto days = text(element, "Days")) read.days = signed_decimal(*days);
    // Years counts only when Days is absent or is not a number.
    if (!read.days) {
        if (const auto years = text(element, "Years")) {
            if (const auto value = unsigned_decimal(*years)) read.years = *value;
        }
    }
    return read;
}

// The parsed defaults of a stored configuration, cached by its text: publication does not parse
// the document for every version.
std::shared_ptr<const Defaults> defaults_of(const std::string& stored) {
    static std::mutex mutex;
    static std::map<std::string, std::shared_ptr<const Defaults>, std::less<>> cache;
    {
        std::lock_guard lock(mutex);
        // The shared pointer keeps the caller's defaults alive when another thread clears the
        // cache.
        if (const auto found = cache.find(stored); found != cache.end()) return found->second;
    }
    // Parsed outside the lock so that other buckets need not wait. Two threads may parse the same
    // text at once; emplace keeps the first result, and both are equal.
    auto read = std::make_shared<const Defaults>(read_defaults(stored));
    std::lock_guard lock(mutex);
    // Configurations are few; a full cache starts over rather than grow without bound.
    if (cache.size() >= 256) cache.clear();
    cache.emplace(stored, read);
    return read;
}

const std::string* lock_setting(const models::s3::Bucket& bucket) {
    const auto found = bucket.settings.find(kObjectLockSetting);
    return found == bucket.settings.end() ? nullptr : &found->second;
}

// The default retention's end from `base`, by Days first, else Years.
std::optional<date_time::Instant> default_until(const Defaults& defaults, date_time::Instant base) {
    if (defaults.days) return add_days(base, *defaults.days);
    // Years fits in 32 bits, so the product cannot overflow 64; add_months refuses anything above
    // 12,000 months, or 1,000 years.
    if (defaults.years) return add_months(base, *defaults.years * 12);
    return std::nullopt;
}

}  // namespace

std::optional<date_time::Instant> add_days(date_time::Instant at, std::int64_t days) {
    std::int64_t step = 0;
    std::int64_t sum = 0;
    // Both steps are checked, because 64-bit nanoseconds hold only about 106,751 days: a larger
    // count gives nothing instead of wrapping to a wrong date.
    if (__builtin_mul_overflow(days, kDayNanos, &step) ||
        __builtin_add_overflow(at.time_since_epoch().count(), step, &sum)) {
        return std::nullopt;
    }
    return date_time::Instant{nanoseconds(sum)};
}

std::optional<date_time::Instant> add_months(date_time::Instant at, std::int64_t months) {
    using namespace std::chrono;
    // Instants span about 1678 to 2262: more than 12,000 months away is outside either way.
    if (months > 12'000 || months < -12'000) return std::nullopt;
    // floor rounds down also before 1970, which keeps the time of day from being negative.
    const auto day = floor<std::chrono::days>(at);
    const auto time_of_day = at - day;
    const year_month_day date{day};
    // Month and year move without the day, so that no invalid date arises on the way. The day is
    // then cut to the new month's last: January 31 plus one month is February 29 in 2024 and
    // February 28 in 2025.
    auto moved = year_month(date.year(), date.month()) + std::chrono::months(months);
    const auto last = year_month_day_last(moved.year(), month_day_last(moved.month())).day();
    const year_month_day target(moved.year(), moved.month(), std::min(date.day(), last));
    const std::int64_t target_days = sys_days(target).time_since_epoch().count();
    std::int64_t nanos = 0;
    std::int64_t sum = 0;
    if (__builtin_mul_overflow(target_days, kDayNanos, &nanos) ||
        __builtin_add_overflow(nanos, time_of_day.count(), &sum)) {
        return std::nullopt;
    }
    return date_time::Instant{nanoseconds(sum)};
}

std::optional<date_time::Instant> checkpointed(const models::s3::Bucket& bucket) {
    auto found = bucket.settings.find(kLockClockSetting);
    // A missing, non-UTF-8 or unparsable record counts as no record, and callers fall back to the
    // time they already have.
    if (found == bucket.settings.end() || !models::utf8::valid(found->second)) return std::nullopt;
    return date_time::parse_rfc3339(found->second);
}

void checkpoint(models::s3::Bucket& bucket, date_time::Instant now) {
    const auto recorded = checkpointed(bucket);
    bucket.settings[kLockClockSetting] =
        date_time::rfc3339(recorded ? std::max(*recorded, now) : now, date_time::Zone::Numeric);
}

void apply_default(const models::s3::Bucket& bucket, models::s3::Object& version) {
    // A version that already has a mode keeps its own retention.
    if (!version.retention_mode) {
        if (const auto* stored = lock_setting(bucket)) {
            const auto defaults = defaults_of(*stored);
            if (defaults->present) {
                version.retention_mode = defaults->mode;
                auto base = version.modified;
                // Counting from the later time keeps a clock that was set back from shortening the
                // retention: modified on May 1 with May 3 recorded, a 10-day default ends on May
                // 13.
                if (const auto clock = checkpointed(bucket)) base = std::max(base, *clock);
                version.retain_until = default_until(*defaults, base);
            }
        }
    }
    auto& headers = version.headers;
    const auto mode = headers.find("x-amz-object-lock-mode");
    const auto date = headers.find("x-amz-object-lock-retain-until-date");
    // Applied after the default, so an explicit retention replaces it whole. Both headers are
    // needed; validate_upload refuses one without the other.
    if (mode != headers.end() && date != headers.end()) {
        version.retention_mode = mode->second;
        version.retain_until = date_time::parse_rfc3339(date->second);
    }
    if (const auto hold = headers.find("x-amz-object-lock-legal-hold"); hold != headers.end()) {
        version.legal_hold = hold->second == "ON";
    }
    // The values now live in the version's fields, where later changes are made; headers left
    // behind would go on showing the upload's values.
    std::erase_if(headers,
                  [](const auto& header) { return header.first.starts_with("x-amz-object-lock"); });
}

models::s3::ObjectPtr publish_with_retention(models::s3::Bucket& bucket, const std::string& key,
                                             models::s3::Object record, const ids::IdSource& ids) {
    // A delete marker gets no default, and its headers are not read or removed.
    if (!record.delete_marker) apply_default(bucket, record);
    return objects::publish(bucket, key, std::move(record), ids);
}

void validate_upload(const models::s3::Bucket& bucket, const models::s3::Headers& headers,
                     date_time::Instant now) {
    const auto* stored = lock_setting(bucket);
    if (stored) {
        const auto defaults = defaults_of(*stored);
        // The stored configuration is checked even when the upload has no lock headers, since its
        // default would apply to the new version.
        if (!defaults->readable) throw invalid();
        // A default whose end cannot be represented is refused here; apply_default would otherwise
        // leave the version without an end date, and deletable would not see it as retained.
        if (defaults->present && !default_until(*defaults, now)) throw invalid();
    }
    bool any = false;
    for (const auto& [name, value] : headers) {
        if (!name.starts_with("x-amz-object-lock")) continue;
        if (std::find(kLockHeaders.begin(), kLockHeaders.end(), name) == kLockHeaders.end()) {
            throw invalid();
        }
        any = true;
    }
    if (!any) return;
    if (!stored) throw AwsError("InvalidRequest", "Bucket Object Lock is not enabled", 400);
    const auto mode = headers.find("x-amz-object-lock-mode");
    const auto date = headers.find("x-amz-object-lock-retain-until-date");
    if (mode != headers.end()) {
        if (date == headers.end() ||
            (mode->second != "GOVERNANCE" && mode->second != "COMPLIANCE")) {
            throw invalid();
        }
        const auto until = parse_date(date->second);
        const auto latest = add_months(now, 1'200);
        // The end must be strictly after `now` and at most 1,200 months later, the same span that
        // Locks::set_protection allows.
        if (!(now < until) || !latest || until > *latest) throw invalid();
    } else if (date != headers.end()) {
        throw invalid();
    }
    if (const auto hold = headers.find("x-amz-object-lock-legal-hold");
        hold != headers.end() && hold->second != "ON" && hold->second != "OFF") {
        throw invalid();
    }
}

void deletable(const models::s3::Object& version, date_time::Instant now,
               bool bypass_governance) {
    // An end equal to `now` has already expired. The bypass lifts a running retention unless its
    // mode is "COMPLIANCE"; the legal hold is tested separately below, so no bypass lifts it.
    const bool retained = version.retain_until && *version.retain_until > now &&
                          (version.retention_mode == "COMPLIANCE" || !bypass_governance);
    if (version.legal_hold || retained) {
        throw AwsError("AccessDenied", "Access Denied", 403);
    }
}

}  // namespace quoravin::services::s3::protection
