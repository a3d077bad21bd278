// The directory-bucket rules of the S3 service object. Every bucket is a general-purpose bucket
// so far: the rules left are those that keep express addressing off such buckets.
#include "services/s3/s3.hpp"

namespace quoravin::services::s3 {

void S3::directory_precheck(const AwsRequest& request, std::string_view bucket_name,
                            std::string_view) const {
    bucket(bucket_name);
    const auto host = request.header("host").value_or("");
    if (request.service == "s3express" || host.find(".s3express-") != std::string::npos ||
        host.starts_with("s3express-control.")) {
        throw AwsError("InvalidRequest", "Express endpoint requires a directory bucket", 400);
    }
}

}  // namespace quoravin::services::s3
