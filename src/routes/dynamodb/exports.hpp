// ExportsEndpoint: the link of the DynamoDB route chain after the global-table link, owning the
// six operations that move table data to and from S3 (ExportTableToPointInTime, DescribeExport,
// ListExports, ImportTable, DescribeImport, ListImports). Each runs its decoder, calls one
// operation of the service object with the request's region and encodes the result. Holds no
// per-request state; shared read-only between request threads.
#pragma once

#include <functional>
#include <memory>

#include "routes/dynamodb/link.hpp"
#include "services/dynamodb/components.hpp"

namespace quoravin::routes::dynamodb::exports {

// The caller's right to have DynamoDB act as an acting row says on a resource, asked for one
// request.
using CallerAccess = std::function<bool(
    const AwsRequest& request, const models::iam::acting::Site& site, std::string_view resource)>;

class ExportsEndpoint final : public Link, public ServiceHandle {
  public:
    // A null service answers its operations "NotImplemented" once their input decoded; without
    // `access` every caller may use every bucket.
    explicit ExportsEndpoint(std::shared_ptr<services::dynamodb::DynamoDbComponents> service,
                             CallerAccess access = {});

    std::optional<nlohmann::json> route(std::string_view operation, const AwsRequest& request,
                                        const decode::DynamoInput& input) const override;

    // The service's check of the S3 actions for this request.
    services::dynamodb::CallerRights access(const AwsRequest& request) const;

  private:
    CallerAccess access_;
};

}  // namespace quoravin::routes::dynamodb::exports
