// S3Endpoint: the gateway's endpoint for the S3 REST API. Recognises S3 hosts, rewrites
// virtual-hosted requests to path style, adds the request's S3 condition keys to its
// authorization, runs the prechecks and dispatches each request to its route. Built once at
// start and shared; it holds no per-request state, so any number of threads may call it.
#pragma once

#include <memory>
#include <string_view>

#include "models/endpoint.hpp"

namespace quoravin::services::s3 {
class S3;
}

namespace quoravin::routes::s3 {

class S3Endpoint final : public models::endpoint::Endpoint {
  public:
    explicit S3Endpoint(std::shared_ptr<services::s3::S3> s3);

    bool handles_host(std::string_view host) const override;
    void prepare_request(AwsRequest& request) const override;
    services::iam::evaluation::ResourceAuthorization authorization(
        const AwsRequest& request, std::string_view action,
        std::string_view resource) const override;
    AwsResponse respond(AwsRequest request) const override;

    // The operation's answer for `bucket` and the percent-decoded `key` (both empty when
    // absent). Throws AwsError.
    AwsResponse route(const AwsRequest& request, std::string_view bucket,
                      std::string_view key) const;
    // The checks every operation passes before its route reads or changes anything; the first
    // failing one throws its AwsError.
    void precheck(const AwsRequest& request, std::string_view bucket, std::string_view key) const;
    // `error` as the S3 error document, with "x-amz-bucket-region" when the request's bucket
    // exists. Never fails.
    AwsResponse error_response(const AwsError& error, const AwsRequest& request,
                               std::string_view key) const;

  private:
    std::shared_ptr<services::s3::S3> s3_;
};

}  // namespace quoravin::routes::s3
