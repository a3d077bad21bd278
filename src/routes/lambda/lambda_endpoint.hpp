// LambdaEndpoint: the Lambda REST-JSON API. Picks the operation from the method and the path
// segments by the rules of routes/lambda/paths.hpp, runs it on the shared Lambda service and
// renders every error once, in the REST-JSON shape. Keeps no state of its own; safe for concurrent
// requests.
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
#include "services/observability/registry/path_rules.hpp"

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
    // The rule a request's path matched, whose placeholders name the function, alias,
    // statement, mapping or resource an operation acts on.
    using Path = services::observability::registry::paths::Match;
    using Handler = AwsResponse (LambdaEndpoint::*)(const AwsRequest&, const Path&) const;
    // The handler of each operation that the rules of routes/lambda/paths.hpp name.
    static Handler handler(std::string_view operation);

    AwsResponse create_function(const AwsRequest& request, const Path& path) const;
    AwsResponse list(const AwsRequest& request, const Path& path) const;
    AwsResponse get(const AwsRequest& request, const Path& path) const;
    AwsResponse configuration(const AwsRequest& request, const Path& path) const;
    AwsResponse invoke_function(const AwsRequest& request, const Path& path) const;
    AwsResponse update_code(const AwsRequest& request, const Path& path) const;
    AwsResponse update_configuration(const AwsRequest& request, const Path& path) const;
    AwsResponse remove(const AwsRequest& request, const Path& path) const;
    // Versions, aliases and the resource policy below /2015-03-31/functions/{FunctionName}/.
    AwsResponse list_versions(const AwsRequest& request, const Path& path) const;
    AwsResponse publish_version(const AwsRequest& request, const Path& path) const;
    AwsResponse list_aliases(const AwsRequest& request, const Path& path) const;
    AwsResponse create_alias(const AwsRequest& request, const Path& path) const;
    AwsResponse get_alias(const AwsRequest& request, const Path& path) const;
    AwsResponse delete_alias(const AwsRequest& request, const Path& path) const;
    AwsResponse get_policy(const AwsRequest& request, const Path& path) const;
    AwsResponse add_permission(const AwsRequest& request, const Path& path) const;
    AwsResponse remove_permission(const AwsRequest& request, const Path& path) const;
    // /2015-03-31/event-source-mappings[/{UUID}]: the five mapping operations.
    AwsResponse create_mapping(const AwsRequest& request, const Path& path) const;
    AwsResponse list_mappings(const AwsRequest& request, const Path& path) const;
    AwsResponse get_mapping(const AwsRequest& request, const Path& path) const;
    AwsResponse update_mapping(const AwsRequest& request, const Path& path) const;
    AwsResponse delete_mapping(const AwsRequest& request, const Path& path) const;
    services::lambda::mappings::EventSourceMappings& mappings() const;
    // /2017-03-31/tags/{ARN}: the tags of the function the ARN names, qualifier dropped; with
    // another method, unknown once the ARN is read.
    AwsResponse list_tags(const AwsRequest& request, const Path& path) const;
    AwsResponse tag(const AwsRequest& request, const Path& path) const;
    AwsResponse untag(const AwsRequest& request, const Path& path) const;
    AwsResponse tags_of_another_method(const AwsRequest& request, const Path& path) const;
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
