// The last family of the S3 Control chain: the regional listings, multi-region access points,
// Outposts buckets, and the final answer for every name no family serves.
#include <string>
#include <vector>

#include "services/s3control/regional/helpers.hpp"
#include "services/s3control/s3control.hpp"

namespace quoravin::services::s3control {

namespace {

using nlohmann::json;

// The member's value, null when absent.
json listing_member_or_null(const json& input, std::string_view name) {
    if (!input.is_object()) return nullptr;
    const auto found = input.find(name);
    return found == input.end() ? json() : *found;
}

}  // namespace

json S3Control::regional_operation(const std::string& operation, const json& input,
                                   const std::string& region) {
    const auto state = snapshot();
    std::vector<json> items;
    if (operation == "ListRegionalBuckets") {
        const auto outpost = listing_member_or_null(input, "OutpostId");
        for (const auto& [key, record] : (*state)[Member::regional]) {
            if (!record || !record->is_object() ||
                !regional::text_is(*record, "Kind", "outposts-bucket") ||
                !regional::text_is(*record, "Region", region)) {
                continue;
            }
            if (outpost.is_string() &&
                !regional::text_is(*record, "OutpostId", outpost.get<std::string>())) {
                continue;
            }
            json entry = json::object();
            for (const char* copied : {"Bucket", "BucketArn", "OutpostId", "CreationDate"}) {
                entry[copied] = listing_member_or_null(*record, copied);
            }
            entry["PublicAccessBlockEnabled"] = true;
            items.push_back(std::move(entry));
        }
        return regional::paginate(items, input, "regional:" + region + ":" + outpost.dump(),
                                  "RegionalBucketList");
    }
    if (operation == "ListAccessPointsForDirectoryBuckets") {
        const auto bucket = listing_member_or_null(input, "DirectoryBucket");
        for (const auto& [key, record] : (*state)[Member::access_points]) {
            if (!record || !record->is_object() || !regional::text_is(*record, "Region", region))
                continue;
            const auto named = record->find("Bucket");
            if (named == record->end() || !named->is_string() ||
                !named->get_ref<const std::string&>().ends_with("--x-s3")) {
                continue;
            }
            if (bucket.is_string() && *named != bucket) continue;
            items.push_back(*record);
        }
        return regional::paginate(items, input, "directory:" + region + ":" + bucket.dump(),
                                  "AccessPointList");
    }
    throw unserved_operation();
}

Link S3Control::regional_link() {
    return Link{[](const std::string& operation, const json&) {
                    return regional::outposts_bucket_operation(operation) ||
                           operation == "ListRegionalBuckets" ||
                           operation == "ListAccessPointsForDirectoryBuckets" ||
                           operation.find("MultiRegionAccessPoint") != std::string::npos;
                },
                [this](const std::string& operation, const json& input, const std::string& region,
                       const std::optional<models::caller::Caller>&) {
                    if (operation.find("MultiRegionAccessPoint") != std::string::npos) {
                        return mrap_operation(operation, input, region);
                    }
                    if (regional::outposts_bucket_operation(operation)) {
                        return outposts_bucket_operation(operation, input, region);
                    }
                    return regional_operation(operation, input, region);
                }};
}

}  // namespace quoravin::services::s3control
