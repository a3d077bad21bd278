#include "routes/dynamodb/exports.hpp"

#include "routes/dynamodb/decode/exports.hpp"
#include "routes/dynamodb/encode/exports.hpp"
#include "services/dynamodb/exports/component.hpp"

namespace quoravin::routes::dynamodb::exports {

using nlohmann::json;
namespace decoded = decode::exports;
namespace encoded = encode::exports;

namespace {

using Operation = LinkOperation<ExportsEndpoint>;

// clang-format off
constexpr auto operations = models::operation_table::table<Operation>({
        {"ExportTableToPointInTime", false,
         [](const ExportsEndpoint& link, std::string_view operation, const AwsRequest& request,
            const decode::DynamoInput& input) {
             const auto asked = decoded::export_request(input);
             return json{{"ExportDescription",
                          encoded::export_description(
                              link.service(operation).jobs().export_table_to_point_in_time(
                                  request.region, asked, link.access(request)))}};
         }},
        {"DescribeExport", true,
         [](const ExportsEndpoint& link, std::string_view operation, const AwsRequest& request,
            const decode::DynamoInput& input) {
             const auto arn = decoded::job_arn(input, "ExportArn", "exportArn");
             return json{{"ExportDescription",
                          encoded::export_description(
                              link.service(operation).jobs().describe_export(request.region,
                                                                          arn))}};
         }},
        {"ListExports", true,
         [](const ExportsEndpoint& link, std::string_view operation, const AwsRequest& request,
            const decode::DynamoInput& input) {
             const auto asked = decoded::list_jobs(input, "MaxResults", "maxResults");
             return encoded::export_page(
                 link.service(operation).jobs().list_exports(request.region, asked));
         }},
        {"ImportTable", false,
         [](const ExportsEndpoint& link, std::string_view operation, const AwsRequest& request,
            const decode::DynamoInput& input) {
             const auto asked = decoded::import_request(input);
             return json{{"ImportTableDescription",
                          encoded::import_description(link.service(operation).jobs().import_table(
                              request.region, asked, link.access(request)))}};
         }},
        {"DescribeImport", true,
         [](const ExportsEndpoint& link, std::string_view operation, const AwsRequest& request,
            const decode::DynamoInput& input) {
             const auto arn = decoded::job_arn(input, "ImportArn", "importArn");
             return json{{"ImportTableDescription",
                          encoded::import_description(
                              link.service(operation).jobs().describe_import(request.region,
                                                                          arn))}};
         }},
        {"ListImports", true,
         [](const ExportsEndpoint& link, std::string_view operation, const AwsRequest& request,
            const decode::DynamoInput& input) {
             const auto asked = decoded::list_jobs(input, "PageSize", "pageSize");
             return encoded::import_page(
                 link.service(operation).jobs().list_imports(request.region, asked));
         }},
});
// clang-format on

}  // namespace

ExportsEndpoint::ExportsEndpoint(std::shared_ptr<services::dynamodb::DynamoDbComponents> service,
                                 CallerAccess access)
    : ServiceHandle(std::move(service)), access_(std::move(access)) {}

services::dynamodb::CallerRights ExportsEndpoint::access(const AwsRequest& request) const {
    if (!access_) return {};
    return [this, &request](const models::iam::acting::Site& site, std::string_view resource) {
        return access_(request, site, resource);
    };
}

std::optional<json> ExportsEndpoint::route(std::string_view operation, const AwsRequest& request,
                                           const decode::DynamoInput& input) const {
    return answer(operations, *this, operation, request, input);
}

}  // namespace quoravin::routes::dynamodb::exports
