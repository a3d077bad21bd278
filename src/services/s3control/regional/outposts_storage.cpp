#include "services/s3control/regional/outposts_storage.hpp"

#include <mutex>
#include <system_error>
#include <utility>

#include "models/digest.hpp"
#include "models/error.hpp"
#include "models/s3control/arns.hpp"
#include "models/utf8.hpp"
#include "models/xml_reader.hpp"
#include "services/s3/archive/archive_lifecycle.hpp"
#include "services/s3/bucket_settings.hpp"
#include "services/s3/delivery/deliveries.hpp"
#include "services/s3/settings.hpp"
#include "services/s3/state.hpp"

namespace quoravin::services::s3control::regional {

namespace {

using models::error::AwsError;

// The gate of `name`, locked; `failure` when the lock cannot be taken.
std::unique_lock<s3::Gate> lock_outposts_gate(const std::shared_ptr<s3::Gate>& gate,
                                              const char* failure) {
    try {
        return std::unique_lock<s3::Gate>(*gate);
    } catch (const std::system_error&) {
        throw AwsError("InternalFailure", failure, 500);
    }
}

std::string outposts_config_setting(std::string_view setting) {
    return std::string(outposts_config_prefix) + std::string(setting);
}

// The lifecycle rules of Outposts: well-formed UTF-8 XML without archive transitions.
void check_outposts_lifecycle(std::string_view xml) {
    const auto document = models::xml_reader::read(xml);
    if (!document) throw AwsError("InvalidRequest", "Invalid lifecycle XML", 400);
    bool transition = false;
    models::xml_reader::for_each_element(document->document_element(), [&](const auto& element) {
        const auto name = models::xml_reader::local_name(element);
        transition = transition || name == "Transition" || name == "NoncurrentVersionTransition";
    });
    if (transition) {
        throw AwsError("NotImplemented", "Outposts lifecycle archive transitions are unavailable",
                       501);
    }
}

}  // namespace

std::string outpost_arn(std::string_view region, std::string_view account, std::string_view outpost,
                        std::string_view name) {
    std::string resource = "outpost/";
    resource.append(outpost).append("/bucket/").append(name);
    return models::s3control::outposts_arn(region, account, resource);
}

std::string backing_bucket_name(std::string_view bucket_arn) {
    return "outposts-" + models::digest::sha256_hex(bucket_arn).substr(0, 40);
}

void create_marked_outposts_bucket(const s3::S3Components& s3, std::string_view name,
                                   std::string_view region, std::string_view bucket_arn,
                                   std::uint64_t capacity_bytes) {
    auto& state = s3.state();
    const auto gate = state.gate(name);
    const auto held = lock_outposts_gate(gate, "Bucket gate failed");
    s3::BucketPtr existing;
    try {
        existing = state.bucket(name);
    } catch (const AwsError& error) {
        if (error.code != "NoSuchBucket") throw;
    }
    if (existing) {
        const auto marker = existing->settings.find(std::string(outposts_marker));
        if (marker != existing->settings.end() && marker->second == bucket_arn) return;
        throw AwsError("AccessDenied", "Access denied", 403);
    }
    s3::Bucket created;
    created.name = std::string(name);
    created.region = std::string(region);
    created.created = s3.clock().now();
    created.settings.emplace(std::string(outposts_marker), std::string(bucket_arn));
    created.settings.emplace("x-quoravin-owner-account", s3.account());
    created.settings.emplace("x-quoravin-outposts-capacity", std::to_string(capacity_bytes));
    state.commit(nullptr, &created);
}

std::optional<BackingMarker> backing_marker(const s3::S3Components& s3, std::string_view bucket) {
    const auto record = s3.bucket(bucket);
    const auto marker = record->settings.find(std::string(outposts_marker));
    if (marker == record->settings.end()) return std::nullopt;
    return BackingMarker{marker->second, record->region};
}

nlohmann::json outposts_setting(const s3::S3Components& s3, std::string_view bucket,
                                std::string_view setting) {
    const auto record = s3.bucket(bucket);
    const auto document = record->settings.find(std::string(setting));
    if (document == record->settings.end()) throw s3::settings::absent(setting);
    const auto copy = record->settings.find(outposts_config_setting(setting));
    if (copy == record->settings.end()) {
        throw AwsError("InternalFailure", "Outposts configuration missing", 500);
    }
    auto parsed = nlohmann::json::parse(copy->second, nullptr, false);
    if (parsed.is_discarded()) {
        throw AwsError("InternalFailure", "Outposts configuration invalid", 500);
    }
    return parsed;
}

void put_outposts_setting(const s3::S3Components& s3, std::string_view bucket,
                          std::string_view setting, const std::string& xml,
                          const nlohmann::json& configuration) {
    if (setting == "replication") {
        s3.deliveries().validate_delivery(bucket, setting, xml);
    } else {
        s3::settings::validate(setting, xml, bucket);
        if (setting == "lifecycle") {
            s3.archive().validate_lifecycle_provider(xml);
            check_outposts_lifecycle(xml);
        }
    }
    std::string compact;
    try {
        compact = configuration.dump();
    } catch (const nlohmann::json::exception&) {
        throw AwsError("InternalFailure", "Cannot serialize settings", 500);
    }
    auto& state = s3.state();
    const auto gate = state.gate(bucket);
    const auto held = lock_outposts_gate(gate, "S3 bucket gate poisoned");
    const auto read = state.bucket(bucket);
    s3::Bucket working = *read;
    working.settings[std::string(setting)] = xml;
    working.settings[outposts_config_setting(setting)] = std::move(compact);
    state.commit(read.get(), &working);
}

void delete_outposts_setting(const s3::S3Components& s3, std::string_view bucket,
                             std::string_view setting) {
    s3.state().update(bucket, [&](s3::Bucket& working) {
        working.settings.erase(std::string(setting));
        working.settings.erase(outposts_config_setting(setting));
    });
}

void refresh_capacities(const s3::S3Components& s3,
                        const models::config::LocalRegionalConfig& config) {
    for (const auto& bucket : s3.buckets()) {
        const auto marker = bucket->settings.find(std::string(outposts_marker));
        if (marker == bucket->settings.end()) continue;
        if (!models::utf8::valid(marker->second)) {
            throw AwsError("InternalFailure", "Invalid Outposts marker", 500);
        }
        constexpr std::string_view part = ":outpost/";
        const auto at = marker->second.find(part);
        if (at == std::string::npos) continue;
        const auto start = at + part.size();
        const auto id = marker->second.substr(start, marker->second.find('/', start) - start);
        const auto outpost = config.outposts.find(id);
        if (outpost == config.outposts.end()) continue;
        const auto capacity = std::to_string(outpost->second.capacity_bytes);
        s3.state().update(bucket->name, [&](s3::Bucket& working) {
            working.settings["x-quoravin-outposts-capacity"] = capacity;
        });
    }
}

void put_outposts_versioning(const s3::S3Components& s3, std::string_view bucket, std::string xml) {
    s3.bucket_settings().put_setting(bucket, "versioning", std::move(xml));
}

std::optional<std::string> outposts_versioning(const s3::S3Components& s3,
                                               std::string_view bucket) {
    const auto record = s3.bucket(bucket);
    const auto stored = record->settings.find("versioning");
    if (stored == record->settings.end()) return std::nullopt;
    return stored->second;
}

void require_backing_bucket(const s3::S3Components& s3, std::string_view bucket) {
    s3.bucket(bucket);
}

void delete_backing_bucket(const s3::S3Components& s3, std::string_view bucket) {
    s3.bucket_settings().delete_bucket(bucket);
}

}  // namespace quoravin::services::s3control::regional
