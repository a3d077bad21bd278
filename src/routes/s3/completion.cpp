// What the S3 endpoint records once a request has been answered: the access-log record of the
// bucket it addressed. Never reported to the client.
#include <spdlog/spdlog.h>

#include "routes/s3/decode.hpp"
#include "routes/s3/s3_endpoint.hpp"
#include "routes/s3/transport.hpp"
#include "services/s3/components.hpp"
#include "services/s3/delivery/deliveries.hpp"
#include "services/s3/reports/report_worker.hpp"
#include "services/s3/website/host.hpp"

namespace quoravin::routes::s3 {

void S3Endpoint::request_finished(const AwsRequest& request, const AwsResponse& response) const {
    const services::s3::delivery::LoggedRequest logged{
        .request_id = request.request_id,
        .method = request.method,
        .own_delivery = request.headers.contains("x-quoravin-delivery-origin")};
    if (const auto host = request.header("host")) {
        if (const auto site = services::s3::website::bucket_for_host(*host)) {
            std::string_view key = request.path;
            while (key.starts_with('/')) key.remove_prefix(1);
            try {
                s3_->deliveries().record_access_later(*site, key, logged, response.status);
            } catch (const AwsError&) {
                // A website visit that cannot be logged is dropped.
            }
            return;
        }
    }
    const auto [bucket, raw_key] = transport::address(request.path);
    if (bucket.empty()) return;  // the service itself, no bucket to log into
    std::string key;
    try {
        key = decode::key(raw_key);
    } catch (const AwsError&) {
        return;
    }
    // A successful GetObject is the last access of an INTELLIGENT_TIERING version.
    if (request.operation && request.operation->name == "GetObject" &&
        (response.status == 200 || response.status == 206)) {
        s3_->report_worker().record_tiering_access_later(bucket, key,
                                                         request.query_value("versionId"));
    }
    try {
        s3_->deliveries().record_access_later(bucket, key, logged, response.status);
    } catch (const AwsError& error) {
        if (error.code == "NoSuchBucket") return;  // no bucket, no log
        spdlog::warn("S3 access log admission failed: {} {}", error.code, error.what());
    }
}

}  // namespace quoravin::routes::s3
