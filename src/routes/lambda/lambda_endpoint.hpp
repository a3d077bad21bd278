// LambdaEndpoint: the Lambda REST-JSON API. Picks the operation from the method and the path
// segments, runs it on the shared Lambda service and renders every error once, in the REST-JSON
// shape. Keeps no state of its own; safe for concurrent requests.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "models/account.hpp"
#include "models/ecr/reference.hpp"
#include "models/endpoint.hpp"
#include "models/lambda/function.hpp"
#include "routes/object_access.hpp"
#include "routes/protocol/reply.hpp"
#include "services/lambda/forward.hpp"

namespace quoravin::routes::lambda {

// The largest CreateFunction or UpdateFunctionCode body the service reads.
inline constexpr std::size_t max_create_body = 69'905'067;

// The path split at "/", empty pieces dropped, each piece percent-decoded ("+" stays) and made
// valid UTF-8.
std::vector<std::string> segments(std::string_view path);

// "UnknownOperationException" (404) "Unknown operation {method} {path}".
AwsError unknown(const AwsRequest& request);

// The parsed reference; a refused text is "ValidationException" (400) with the parser's text.
models::lambda::FunctionRef reference(std::string_view name,
                                      const std::optional<std::string>& qualifier);

class LambdaEndpoint final : public models::endpoint::Endpoint {
  public:
    explicit LambdaEndpoint(std::shared_ptr<services::lambda::Lambda> service);

    // Code named by S3 bucket and key is read through this reader.
    LambdaEndpoint& with_objects(std::shared_ptr<const services::invocation::ObjectReader> objects);
    // Under enforcement, the caller's own s3:GetObject on code named by S3 is checked with this.
    LambdaEndpoint& with_code_access(ObjectAccess access);
    // The account's registry, whose images in every form it names them (the repository URIs
    // of its port among them) have their access checked as an ECR image URI's is; by default
    // one of no port, which knows the ECR image URIs only.
    LambdaEndpoint& with_local_registry(models::ecr::AccountRegistry registry);
    // The event source mapping operations are served by this service.
    LambdaEndpoint& with_mappings(
        std::shared_ptr<services::lambda::mappings::EventSourceMappings> mappings);

    AwsResponse respond(AwsRequest request) const override;

  private:
    AwsResponse route(const std::vector<std::string>& segments, const AwsRequest& request) const;
    AwsResponse create_function(const AwsRequest& request) const;
    AwsResponse list(const AwsRequest& request) const;
    AwsResponse get(const AwsRequest& request, std::string_view name) const;
    AwsResponse configuration(const AwsRequest& request, std::string_view name) const;
    AwsResponse update_code(const AwsRequest& request, std::string_view name) const;
    AwsResponse update_configuration(const AwsRequest& request, std::string_view name) const;
    AwsResponse remove(const AwsRequest& request, std::string_view name) const;
    // Versions, aliases and the resource policy below /2015-03-31/functions/{name}/.
    AwsResponse route_versions(const AwsRequest& request, std::string_view name,
                               const std::vector<std::string>& rest) const;
    AwsResponse list_versions(const AwsRequest& request, std::string_view name) const;
    AwsResponse list_aliases(const AwsRequest& request, std::string_view name) const;
    AwsResponse create_alias(const AwsRequest& request, std::string_view name) const;
    AwsResponse get_alias(const AwsRequest& request, std::string_view name,
                          std::string_view alias) const;
    AwsResponse get_policy(const AwsRequest& request, std::string_view name) const;
    AwsResponse add_permission(const AwsRequest& request, std::string_view name) const;
    // /2015-03-31/event-source-mappings[/{uuid}]: the five mapping operations (`rest` is what
    // follows "event-source-mappings").
    AwsResponse route_mappings(const AwsRequest& request,
                               const std::vector<std::string>& rest) const;
    AwsResponse list_mappings(const AwsRequest& request) const;
    AwsResponse update_mapping(const AwsRequest& request, std::string_view uuid) const;
    services::lambda::mappings::EventSourceMappings& mappings() const;
    // /2017-03-31/tags/{arn}: the tags of the function the ARN names, qualifier dropped.
    AwsResponse route_tags(const AwsRequest& request, std::string_view arn) const;
    // Under the code access, an ECR image of the account (named by its ECR URI or on the local
    // registry) is the caller's to read:
    // "ecr:BatchGetImage" and "ecr:GetDownloadUrlForLayer" on its repository, else
    // "AccessDeniedException" (403) naming the caller, the first action denied and the
    // repository; `operation` names its acting row. Zip code and other images pass.
    void check_image_access(const AwsRequest& request, std::string_view operation,
                            const models::lambda::FunctionCode& code) const;
    // "RequestEntityTooLargeException" (413) past max_create_body.
    static void check_body_size(const AwsRequest& request, std::string_view operation);

    std::shared_ptr<services::lambda::Lambda> service_;
    std::shared_ptr<const services::invocation::ObjectReader> objects_;
    std::optional<ObjectAccess> code_access_;
    models::ecr::AccountRegistry registry_;
    std::shared_ptr<services::lambda::mappings::EventSourceMappings> mappings_;
    protocol::reply::RestJsonReply reply_;
};

}  // namespace quoravin::routes::lambda
