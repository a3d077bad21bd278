// EcrEndpoint: ECR's request layer over JSON 1.1. "x-amz-target" names the operation after
// "AmazonEC2ContainerRegistry_V20150921.", the body is its input; the repository, policy and tag
// operations run against the shared Ecr service object, whose registry waits happen outside its
// catalog lock, and the image operations against the registry alone once the repository is
// found; the operation table names each operation's handler. No operation pages: every list is
// returned whole. Keeps no state of its own; safe for concurrent requests.
#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "models/ecr/names.hpp"
#include "models/endpoint.hpp"
#include "models/operation_table.hpp"
#include "models/region.hpp"
#include "routes/protocol/json_endpoint.hpp"

namespace quoravin::services::ecr {
class Ecr;
}

namespace quoravin::routes::ecr {

// What "x-amz-target" carries before the operation's name (case-sensitive).
inline constexpr std::string_view target_prefix = "AmazonEC2ContainerRegistry_V20150921.";

// The operation a call names: its target without the prefix; none for another target.
std::optional<std::string> operation_of(const AwsRequest& request);

class EcrEndpoint final : public protocol::JsonEndpoint<services::ecr::Ecr> {
  public:
    using JsonEndpoint::JsonEndpoint;

    // "UnknownOperationException" "Unknown X-Amz-Target '{target}' for ECR" for a missing target
    // or another prefix (even when the body is not JSON), then the body's
    // "SerializationException", then "InvalidAction" for a name the API does not have.
    AwsResponse respond(AwsRequest request) const override;

    // The policy of the repository `resource` names, when it has statements, joins the
    // decision (its Deny wins, its Allow grants the principals it names); nothing for another
    // resource. The registry's port decides with it too.
    models::authorization::ResourceAuthorization authorization(
        const AwsRequest& request, std::string_view action,
        std::string_view resource) const override;

    // The operation table: each row's handler runs the operation for the request with its body.
    using Handler = nlohmann::json (*)(const EcrEndpoint& endpoint, const AwsRequest& request,
                                       const nlohmann::json& body);
    using Operation = models::operation_table::Operation<Handler>;
    // The row of `name`, compared exactly; null for a name the endpoint does not serve.
    static const Operation* operation_named(std::string_view name);
    // Every row, in the table's order.
    static std::span<const Operation> operation_rows();

  private:
    using Table = models::operation_table::Table<Operation, 22>;
    static const Table& operations();
    nlohmann::json dispatch(const std::string& action, const AwsRequest& request,
                            const nlohmann::json& body) const;
    nlohmann::json create_repository(const models::region::Region& region,
                                     const nlohmann::json& body) const;
    nlohmann::json delete_repository(const models::region::Region& region,
                                     const nlohmann::json& body) const;
    nlohmann::json describe_repositories(const models::region::Region& region,
                                         const nlohmann::json& body) const;
    nlohmann::json put_tag_mutability(const models::region::Region& region,
                                      const nlohmann::json& body) const;
    nlohmann::json put_scanning(const models::region::Region& region, const nlohmann::json& body) const;
    // The image operations read the repository once and then talk to the registry only.
    nlohmann::json put_image(const models::region::Region& region, const nlohmann::json& body) const;
    nlohmann::json batch_get_image(const models::region::Region& region,
                                   const nlohmann::json& body) const;
    nlohmann::json describe_images(const models::region::Region& region,
                                   const nlohmann::json& body) const;
    nlohmann::json list_images(const models::region::Region& region,
                               const nlohmann::json& body) const;
    // The registry drops a manifest with all its tags, so deleting one tag of several deletes
    // the manifest and writes it back under each tag kept. Each write-back is tried up to three
    // times; every tag still lost is named in the failure, none is lost silently.
    nlohmann::json batch_delete_image(const models::region::Region& region,
                                      const nlohmann::json& body) const;
    nlohmann::json tag_resource(const nlohmann::json& body) const;
    nlohmann::json untag_resource(const nlohmann::json& body) const;
    nlohmann::json list_tags(const nlohmann::json& body) const;
    nlohmann::json put_policy(const models::region::Region& region, const nlohmann::json& body,
                              bool lifecycle) const;
    nlohmann::json policy(const models::region::Region& region, const nlohmann::json& body,
                          bool lifecycle, bool remove) const;
    // StartImageScan, and with `findings` DescribeImageScanFindings.
    nlohmann::json scan(const models::region::Region& region, const nlohmann::json& body,
                        bool findings) const;
    // GetAuthorizationToken: reads no member of the body; always one element, a credential for
    // the request's verified caller.
    nlohmann::json authorization_token(const AwsRequest& request) const;
    // "registryId" and "repositoryName", then every member of `more` (replacing those).
    nlohmann::json about(const models::ecr::RepositoryName& name,
                         const nlohmann::json& more) const;
};

}  // namespace quoravin::routes::ecr
