#include "routes/s3/directory.hpp"

#include "services/s3/s3.hpp"

namespace quoravin::routes::s3::directory {

bool is_create(const AwsRequest& request, std::string_view bucket) {
    if (request.method != "PUT" || bucket.empty()) return false;
    // A bucket-level path: nothing but slashes after the bucket segment.
    const auto start = request.path.find_first_not_of('/');
    if (start == std::string::npos) return false;
    const auto slash = request.path.find('/', start);
    if (slash != std::string::npos &&
        request.path.find_first_not_of('/', slash) != std::string::npos) {
        return false;
    }
    for (const auto& [name, value] : request.query) {
        if (name != "x-id" || value != "CreateBucket") return false;
    }
    return bucket.ends_with("--x-s3") ||
           request.body.view().find("<Type>Directory</Type>") != std::string_view::npos;
}

void precheck(const services::s3::S3& s3, const AwsRequest& request, std::string_view bucket,
              std::string_view key) {
    if (bucket.empty() || is_create(request, bucket)) return;
    // Directory sessions come with directory buckets; until then no caller holds one, so the
    // bucket decides alone.
    s3.directory_precheck(request, bucket, key);
}

}  // namespace quoravin::routes::s3::directory
