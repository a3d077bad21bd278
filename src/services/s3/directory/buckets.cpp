// The S3 service object's directory buckets: the zone configuration, creation in a configured
// zone and the paged listing.
#include "services/s3/components.hpp"
#include "services/s3/directory/directory_buckets.hpp"
#include "services/s3/directory/records.hpp"
#include "services/s3/names.hpp"

namespace quoravin::services::s3 {

using models::error::AwsError;

namespace {

constexpr std::uint64_t kMaxDirectoryBuckets = 1000;

AwsError invalid_name() {
    return AwsError("InvalidBucketName", "Invalid directory bucket name", 400);
}

}  // namespace

// Validation runs on a local value before the lock is taken, so a refused configuration leaves the
// installed one in force. An accepted one replaces the whole map; zones are not merged.
void directory::DirectoryBuckets::set_directory_config(std::map<std::string, std::string, std::less<>> zones) {
    directory::DirectoryConfig config{std::move(zones)};
    directory::validate_config(config);
    std::lock_guard lock(zones_mutex_);
    zones_ = std::move(config.zones);
}

// The map's transparent comparator lets the lookup use the string view without building a string.
bool directory::DirectoryBuckets::directory_zone_enabled(std::string_view zone, std::string_view region) const {
    std::lock_guard lock(zones_mutex_);
    if (!zones_) return false;
    const auto found = zones_->find(zone);
    return found != zones_->end() && found->second == region;
}

void directory::DirectoryBuckets::check_directory_name(std::string_view name, std::string_view region,
                              std::string_view zone) const {
    // Zone use1-az4 gives the suffix --use1-az4--x-s3 of 16 bytes, so a name under 64 bytes leaves
    // at most 47 for the base.
    std::string suffix = "--";
    suffix += zone;
    suffix += directory::kNameSuffix;
    if (!name.ends_with(suffix)) {
        throw AwsError("InvalidBucketName", "Directory name must include its configured zone",
                       400);
    }
    const auto base = name.substr(0, name.size() - suffix.size());
    if (name.size() >= 64 || base.size() < 3 || base.find('.') != std::string_view::npos) {
        throw invalid_name();
    }
    try {
        // The general name rules apply to the base alone, and their own error is replaced so that
        // callers see one directory message.
        names::validate(base);
    } catch (const AwsError&) {
        throw invalid_name();
    }
    if (!directory_zone_enabled(zone, region)) {
        throw AwsError("InvalidRequest", "Local directory zone is not configured for this region",
                       400);
    }
}

void directory::DirectoryBuckets::create_directory_bucket(
    std::string_view name, std::string_view region, std::string_view zone,
    const std::optional<std::string>& creator) {
    check_directory_name(name, region, zone);
    auto& self = s3();
    // The gate is held from the existence test to the commit; otherwise two creations of one name
    // could both find it free.
    auto held = changes_.gate(name);
    std::lock_guard lock(*held);
    bool exists = true;
    try {
        self.bucket(name);
    } catch (const AwsError& error) {
        // Only this code means the name is free. Any other failure is passed on, since it does not
        // show that the bucket is absent.
        if (error.code != "NoSuchBucket") throw;
        exists = false;
    }
    if (exists) throw AwsError("BucketAlreadyOwnedByYou", "Directory bucket already exists", 409);
    Bucket created;
    created.name = std::string(name);
    created.region = std::string(region);
    created.created = self.clock().now();
    // The new UUID tells this bucket from an earlier one of the same name, so sessions bound to
    // the earlier one can be refused.
    created.settings.emplace(std::string(directory::kSetting),
                             directory::encode({std::string(zone), self.ids().uuid(), creator}));
    created.settings.emplace("x-quoravin-owner-account", self.account());
    changes_.commit(nullptr, &created);
}

directory::DirectoryBuckets::DirectoryPage directory::DirectoryBuckets::list_directory_buckets(
    std::string_view region, std::uint64_t max_buckets,
    const std::optional<std::string>& token) const {
    const auto& self = s3();
    if (max_buckets > kMaxDirectoryBuckets) {
        throw AwsError("InvalidArgument", "MaxDirectoryBuckets must be 0..1000", 400);
    }
    const std::string start = token ? directory::decode_token(*token, self.account(), region) : "";
    DirectoryPage page;
    bool more = false;
    for (const auto& record : self.buckets()) {
        const Bucket& candidate = *record;
        // The facts are read before the name is compared with the start, so a corrupt bucket of
        // the region ends the listing even when an earlier page covered it.
        if (candidate.region != region || !directory::metadata(candidate)) continue;
        // The token names the last bucket already returned, so an equal name is skipped too.
        if (candidate.name <= start) continue;
        if (page.buckets.size() < max_buckets) {
            page.buckets.push_back(record);
        } else {
            more = true;
        }
    }
    // With max_buckets 0 there may be more buckets but no last one to name, so the page carries no
    // token.
    if (more && !page.buckets.empty()) {
        page.next_token = directory::encode_token(self.account(), region, page.buckets.back()->name);
    }
    return page;
}

}  // namespace quoravin::services::s3
