#include "routes/acm/acm_endpoint.hpp"

#include "models/acm/requests.hpp"
#include "models/operation_table.hpp"
#include "routes/acm/operations.hpp"
#include "routes/json_input.hpp"
#include "routes/protocol/catalog_json.hpp"
#include "services/acm/certificate_manager.hpp"

namespace quoravin::routes::acm {

namespace {

using json_input::JsonInput;
using nlohmann::json;
using services::acm::CertificateManager;
namespace catalog_json = protocol::catalog_json;

constexpr std::uint64_t most_summaries = 1000;

using Handler = json (*)(CertificateManager& service, const AwsRequest& request,
                         const JsonInput& input);
using Operation = models::operation_table::Operation<Handler>;

AwsError not_implemented() {
    return AwsError::client("UnknownOperationException", "Operation is not implemented by ACM");
}

json request_certificate(CertificateManager& service, const AwsRequest& request, const JsonInput&) {
    return service.request(
        request.region.name(),
        catalog_json::decode<models::acm::RequestCertificate>(request.body.view()));
}

json describe_certificate(CertificateManager& service, const AwsRequest& request,
                          const JsonInput& input) {
    return service.describe(request.region.name(), input.required("CertificateArn"));
}

json get_certificate(CertificateManager& service, const AwsRequest& request,
                     const JsonInput& input) {
    return service.get(request.region.name(), input.required("CertificateArn"));
}

json list_certificates(CertificateManager& service, const AwsRequest& request,
                       const JsonInput& input) {
    const auto statuses = input.strings("CertificateStatuses");
    const auto includes = input.value("Includes");
    const auto sort_by = input.text("SortBy");
    const auto sort_order = input.text("SortOrder");
    auto listing = service.list(request.region.name(), statuses, includes, sort_by, sort_order);
    // Paged after the listing: what its issuance check kept stays kept whatever the paging says.
    // The clients name the page size "MaxItems"; the shared paging reads it as "MaxResults".
    auto members = input.members();
    if (const auto size = members.find("MaxItems"); size != members.end()) {
        if (!members.contains("MaxResults")) members["MaxResults"] = *size;
        members.erase("MaxItems");
    }
    const auto scope = catalog_json::page_scope(request, "ListCertificates", members.dump());
    return catalog_json::page(std::move(listing), JsonInput(std::move(members)),
                              "CertificateSummaryList", most_summaries, scope);
}

// Renewal, deletion, tags, options, import and export: not served yet.
json not_served(CertificateManager&, const AwsRequest&, const JsonInput&) {
    throw not_implemented();
}

// clang-format off
constexpr auto operations_table = models::operation_table::table<Operation>({
    {"RequestCertificate", false, request_certificate},
    {"DescribeCertificate", true, describe_certificate},
    {"GetCertificate", true, get_certificate},
    {"ListCertificates", true, list_certificates},
    {"RenewCertificate", false, not_served},
    {"DeleteCertificate", false, not_served},
    {"ListTagsForCertificate", true, not_served},
    {"AddTagsToCertificate", false, not_served},
    {"RemoveTagsFromCertificate", false, not_served},
    {"UpdateCertificateOptions", false, not_served},
    {"ImportCertificate", false, not_served},
    {"ExportCertificate", false, not_served},
});
// clang-format on
static_assert(models::operation_table::lists_exactly(operations_table, operations::names));

}  // namespace

AcmEndpoint::AcmEndpoint(std::shared_ptr<CertificateManager> service)
    : service_(std::move(service)) {}

models::request::Protocol AcmEndpoint::protocol(const AwsRequest&) const {
    return models::request::Protocol::Json;
}

AwsResponse AcmEndpoint::respond(AwsRequest request) const {
    return models::endpoint::guarded_answer(
        "ACM request",
        [&] {
            const auto input = catalog_json::json_request(request, target_prefix);
            const auto target = request.header("x-amz-target").value_or(std::string());
            const auto* row = operations_table.find(target.substr(target.rfind('.') + 1));
            if (row == nullptr) throw not_implemented();
            return reply_.success(request.request_id, row->handler(*service_, request, input));
        },
        [&](const AwsError& error) { return reply_.error(error, request.request_id); });
}

}  // namespace quoravin::routes::acm
