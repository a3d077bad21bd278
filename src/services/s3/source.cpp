#include "services/s3/source.hpp"

#include "models/xml.hpp"
#include "services/s3/object_versions.hpp"
#include "services/s3/s3.hpp"
#include "services/s3/state.hpp"

namespace quoravin::services::s3::source {

S3ObjectSource::S3ObjectSource(std::shared_ptr<S3> s3) : s3_(std::move(s3)) {
    if (!s3_) throw std::invalid_argument("S3ObjectSource needs the S3 service");
}

AwsResponse S3ObjectSource::fetch(std::string_view bucket, std::string_view key) const {
    try {
        auto stored = s3_->objects().fetch_version(bucket, std::string(key), std::nullopt);
        const auto length = std::to_string(stored.body.size());
        return stored.record->response(Body(std::move(stored.body)), 200)
            .with_header("content-length", length);
    } catch (const models::error::AwsError& error) {
        if (error.status >= 500) throw;
        XmlNode root("Error");
        root.add_text("Code", error.code).add_text("Message", error.message);
        return AwsResponse(error.status, "application/xml", models::xml::document(root));
    }
}

}  // namespace quoravin::services::s3::source
