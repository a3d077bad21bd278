/*
 * Keeps Outposts buckets as ordinary S3 buckets, recognised by a marker setting that holds their
 * Outposts ARN. A configuration set through `put_setting` is stored twice, as the XML and as a
 * JSON copy under a prefixed name; `setting` reads the copy back and `delete_setting` drops both.
 * Each call first obtains the S3 components through `live`. Writes either hold the bucket's gate
 * from read to commit or go through the state's `update` or the bucket settings component.
 */
#include "services/s3/outposts_storage.hpp"

#include <mutex>
#include <system_error>
#include <utility>

#include "models/error.hpp"
#include "models/json/reader.hpp"
#include "models/utf8.hpp"
#include "models/xml_reader.hpp"
#include "services/s3/archive/archive_lifecycle.hpp"
#include "services/s3/bucket_settings.hpp"
#include "services/s3/components.hpp"
#include "services/s3/delivery/deliveries.hpp"
#include "services/s3/setting_checks.hpp"
#include "services/s3/settings.hpp"
#include "services/s3/state.hpp"

namespace quoravin::services::s3 {

namespace {

using invocation::outposts_config_prefix;
using invocation::outposts_marker;
using models::error::AwsError;

// The gate of `name`, locked; `failure` when the lock cannot be taken.
std::unique_lock<Gate> lock_outposts_gate(const std::shared_ptr<Gate>& gate, const char* failure) {
    // Turns a failed lock into a service error, so callers see an AwsError instead of a
    // std::system_error.
    try {
        return std::unique_lock<Gate>(*gate);
    } catch (const std::system_error&) {
        throw AwsError("InternalFailure", failure, 500);
    }
}

// Names the settings entry that holds the JSON copy of `setting`. Writing, reading and deleting
// all build it here, so they agree on the name.
std::string outposts_config_setting(std::string_view setting) {
    return std::string(outposts_config_prefix) + std::string(setting);
}

// The lifecycle rules of Outposts: well-formed UTF-8 XML without archive transitions.
void check_outposts_lifecycle(std::string_view xml) {
    const auto document = models::xml_reader::read(xml);
    if (!document) throw AwsError("InvalidRequest", "Invalid lifecycle XML", 400);
    bool transition = false;
    models::xml_reader::for_each_element(document->document_element(), [&](const auto& element) {
        // Compares local names, so an element written with a namespace prefix counts as well. The
        // whole document is walked before the refusal is thrown.
        const auto name = models::xml_reader::local_name(element);
        transition = transition || name == "Transition" || name == "NoncurrentVersionTransition";
    });
    if (transition) {
        throw AwsError("NotImplemented", "Outposts lifecycle archive transitions are unavailable",
                       501);
    }
}

}  // namespace

// Holds the components weakly, so this object does not keep them alive.
S3OutpostsStorage::S3OutpostsStorage(std::weak_ptr<S3Components> s3) : s3_(std::move(s3)) {}

// Once the components are gone, callers get the same 404 as for a missing bucket. The returned
// pointer keeps them alive while the caller uses it.
std::shared_ptr<S3Components> S3OutpostsStorage::live() const {
    auto s3 = s3_.lock();
    if (!s3) throw AwsError("NoSuchBucket", "The specified bucket does not exist", 404);
    return s3;
}

// Repeating the call with the same ARN succeeds and changes nothing, not even region or capacity.
// An existing bucket with another marker, or with none, is refused with 403, so an ordinary bucket
// is not taken over.
void S3OutpostsStorage::create_marked_bucket(std::string_view name, std::string_view region,
                                             std::string_view bucket_arn,
                                             std::uint64_t capacity_bytes) const {
    const auto s3 = live();
    auto& state = s3->state();
    // The gate stays held from the lookup to the commit, so two creators using it cannot both find
    // the name free. `gate` is declared before `held` so that the lock is released while the gate
    // still exists.
    const auto gate = state.gate(name);
    const auto held = lock_outposts_gate(gate, "Bucket gate failed");
    BucketPtr existing;
    try {
        existing = state.bucket(name);
    } catch (const AwsError& error) {
        // A missing bucket is the expected case here and leaves `existing` null; other errors pass
        // through.
        if (error.code != "NoSuchBucket") throw;
    }
    if (existing) {
        const auto marker = existing->settings.find(std::string(outposts_marker));
        if (marker != existing->settings.end() && marker->second == bucket_arn) return;
        throw AwsError("AccessDenied", "Access denied", 403);
    }
    Bucket created;
    created.name = std::string(name);
    created.region = std::string(region);
    created.created = s3->clock().now();
    created.settings.emplace(std::string(outposts_marker), std::string(bucket_arn));
    created.settings.emplace("x-quoravin-owner-account", s3->account());
    created.settings.emplace("x-quoravin-outposts-capacity", std::to_string(capacity_bytes));
    state.commit(nullptr, &created);
}

// Returns nothing for a bucket without the marker, which is how a caller tells an ordinary bucket
// from an Outposts one.
std::optional<invocation::BackingMarker> S3OutpostsStorage::marker(std::string_view bucket) const {
    const auto record = live()->bucket(bucket);
    const auto marker = record->settings.find(std::string(outposts_marker));
    if (marker == record->settings.end()) return std::nullopt;
    return invocation::BackingMarker{marker->second, record->region};
}

nlohmann::json S3OutpostsStorage::setting(std::string_view bucket, std::string_view setting) const {
    const auto record = live()->bucket(bucket);
    const auto document = record->settings.find(std::string(setting));
    // The XML entry decides whether the setting exists. If it does but its JSON copy is missing or
    // unreadable, that is an internal error (500), not an absent setting.
    if (document == record->settings.end()) throw settings::absent(setting);
    const auto copy = record->settings.find(outposts_config_setting(setting));
    if (copy == record->settings.end()) {
        throw AwsError("InternalFailure", "Outposts configuration missing", 500);
    }
    auto parsed = models::json::parse_if(copy->second, {.max_depth = models::json::record_depth});
    if (!parsed) throw AwsError("InternalFailure", "Outposts configuration invalid", 500);
    return std::move(*parsed);
}

// Validation and serialising come before the gate is taken, so a refused document changes nothing
// and the gate is held only for the update itself.
void S3OutpostsStorage::put_setting(std::string_view bucket, std::string_view setting,
                                    const std::string& xml,
                                    const nlohmann::json& configuration) const {
    const auto s3 = live();
    if (setting == "replication") {
        s3->deliveries().validate_delivery(bucket, setting, xml);
    } else {
        settings::validate(setting, xml, bucket);
        if (setting == "lifecycle") {
            s3->archive().validate_lifecycle_provider(xml);
            check_outposts_lifecycle(xml);
        }
    }
    std::string compact;
    try {
        // `dump` throws on strings that are not valid UTF-8, among others.
        compact = configuration.dump();
    } catch (const nlohmann::json::exception&) {
        throw AwsError("InternalFailure", "Cannot serialize settings", 500);
    }
    auto& state = s3->state();
    const auto gate = state.gate(bucket);
    const auto held = lock_outposts_gate(gate, "S3 bucket gate poisoned");
    const auto read = state.bucket(bucket);
    // Changes a copy and commits it against the record it was read from. Both entries go into one
    // commit, so the XML and its JSON copy change together.
    Bucket working = *read;
    working.settings[std::string(setting)] = xml;
    working.settings[outposts_config_setting(setting)] = std::move(compact);
    state.commit(read.get(), &working);
}

// Removes both entries in one update, since `setting` fails with 500 when only the XML is left.
// Erasing an entry that is not there does nothing.
void S3OutpostsStorage::delete_setting(std::string_view bucket, std::string_view setting) const {
    live()->state().update(bucket, [&](Bucket& working) {
        working.settings.erase(std::string(setting));
        working.settings.erase(outposts_config_setting(setting));
    });
}

// Brings the stored capacity of marked buckets in line with the configuration. Buckets without a
// marker, with a marker that names no outpost, or whose outpost is not configured keep what they
// have.
void S3OutpostsStorage::refresh_capacities(
    const models::config::LocalRegionalConfig& config) const {
    const auto s3 = live();
    for (const auto& bucket : s3->buckets()) {
        const auto marker = bucket->settings.find(std::string(outposts_marker));
        if (marker == bucket->settings.end()) continue;
        if (!models::utf8::valid(marker->second)) {
            throw AwsError("InternalFailure", "Invalid Outposts marker", 500);
        }
        constexpr std::string_view part = ":outpost/";
        const auto at = marker->second.find(part);
        if (at == std::string::npos) continue;
        const auto start = at + part.size();
        // Takes the text between ":outpost/" and the next slash: a marker ending in
        // ":outpost/op-1/bucket/b" gives "op-1". Without a further slash the length becomes huge
        // and `substr` cuts it to the rest of the marker.
        const auto id = marker->second.substr(start, marker->second.find('/', start) - start);
        const auto outpost = config.outposts.find(id);
        if (outpost == config.outposts.end()) continue;
        const auto capacity = std::to_string(outpost->second.capacity_bytes);
        s3->state().update(bucket->name, [&](Bucket& working) {
            working.settings["x-quoravin-outposts-capacity"] = capacity;
        });
    }
}

// Goes through the bucket settings component and, unlike `put_setting`, hands over no JSON
// configuration. `versioning` accordingly returns the stored XML text.
void S3OutpostsStorage::put_versioning(std::string_view bucket, std::string xml) const {
    live()->bucket_settings().put_setting(bucket, "versioning", std::move(xml));
}

std::optional<std::string> S3OutpostsStorage::versioning(std::string_view bucket) const {
    const auto record = live()->bucket(bucket);
    const auto stored = record->settings.find("versioning");
    if (stored == record->settings.end()) return std::nullopt;
    return stored->second;
}

// Called only for the error the lookup raises; the record it returns is dropped.
void S3OutpostsStorage::require_bucket(std::string_view bucket) const { live()->bucket(bucket); }

void S3OutpostsStorage::delete_bucket(std::string_view bucket) const {
    live()->bucket_settings().delete_bucket(bucket);
}

}  // namespace quoravin::services::s3
