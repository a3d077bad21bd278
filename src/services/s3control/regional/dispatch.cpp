// The regional listings of S3 Control: the Outposts buckets of a region and the access points
// of its directory buckets.
#include <string>
#include <vector>

#include "services/s3control/components.hpp"
#include "services/s3control/members.hpp"
#include "services/s3control/regional/helpers.hpp"
#include "services/s3control/regional/outposts_buckets.hpp"

namespace quoravin::services::s3control {

namespace {

using nlohmann::json;

}  // namespace

namespace regional {

// Filters one snapshot of the records by kind, region and, if asked, Outpost, then hands the
// matches to `paginate`, which orders them and cuts the page.
json list_regional_buckets(ControlComponents& control, const ListRegionalBuckets& input,
                           const std::string& region) {
    const auto state = control.snapshot();
    std::vector<json> items;
    // JSON null stands for "no Outpost asked". Its text goes into the paging scope below, such as
    // "regional:us-east-1:null", so a token issued without the filter does not fit a request with
    // it.
    const auto outpost = input.outpost_id ? json(*input.outpost_id) : json();
    for (const auto& [key, record] : (*state)[Member::regional]) {
        if (!record || !record->is_object() || !text_is(*record, "Kind", outposts_bucket_kind) ||
            !text_is(*record, "Region", region)) {
            continue;
        }
        if (outpost.is_string() && !text_is(*record, "OutpostId", outpost.get<std::string>())) {
            continue;
        }
        json entry = json::object();
        for (const char* copied : {"Bucket", "BucketArn", "OutpostId", "CreationDate"}) {
            entry[copied] = member_or_null(*record, copied);
        }
        // A constant, not read from the record.
        entry["PublicAccessBlockEnabled"] = true;
        items.push_back(std::move(entry));
    }
    return paginate(items, input.page, "regional:" + region + ":" + outpost.dump(),
                    "RegionalBucketList");
}

// Works like the bucket listing above, but returns each matching record whole instead of copying
// chosen members.
json list_access_points_for_directory_buckets(ControlComponents& control,
                                              const ListAccessPointsForDirectoryBuckets& input,
                                              const std::string& region) {
    const auto state = control.snapshot();
    std::vector<json> items;
    const auto bucket = input.directory_bucket ? json(*input.directory_bucket) : json();
    for (const auto& [key, record] : (*state)[Member::access_points]) {
        if (!record || !record->is_object() || !text_is(*record, "Region", region)) continue;
        const auto named = record->find("Bucket");
        // Names of directory buckets end with "--x-s3"; access points of other buckets are left
        // out. The type is tested first because `get_ref` throws on a value that is no string.
        if (named == record->end() || !named->is_string() ||
            !named->get_ref<const std::string&>().ends_with("--x-s3")) {
            continue;
        }
        if (bucket.is_string() && *named != bucket) continue;
        items.push_back(*record);
    }
    // The "directory:" prefix keeps these tokens apart from those of the bucket listing in the
    // same region.
    return paginate(items, input.page, "directory:" + region + ":" + bucket.dump(),
                    "AccessPointList");
}

}  // namespace regional

}  // namespace quoravin::services::s3control
