#include "routes/iam/reports/reports.hpp"

#include "models/base64.hpp"
#include "services/iam/authentication/reports_component.hpp"
#include "services/iam/components.hpp"

namespace quoravin::routes::iam::reports {

namespace {

Nodes generate(IamComponents& iam, std::string_view, const QueryParams&, const Caller&) {
    const auto report = iam.reports().generate_credential_report();
    return Nodes{XmlNode::leaf("State", report.state),
                 XmlNode::leaf("Description", std::string("Credential report generation"))};
}

Nodes get(IamComponents& iam, std::string_view, const QueryParams&, const Caller&) {
    const auto report = iam.reports().credential_report();
    return Nodes{XmlNode::leaf("Content", models::base64::encode(report.content)),
                 XmlNode::leaf("ReportFormat", std::string("text/csv")),
                 XmlNode::leaf("GeneratedTime", report.generated)};
}

constexpr auto table = models::operation_table::table<Operation>({
    {"GenerateCredentialReport", false, generate},
    {"GetCredentialReport", true, get},
});

}  // namespace

std::span<const Operation> operations() { return table.rows(); }

Outcome route(IamComponents& iam, std::string_view action, const QueryParams& params) {
    if (auto outcome = answer(table, iam, action, params, no_caller)) return outcome;
    return answer(access_job_operations(), iam, action, params, no_caller);
}

}  // namespace quoravin::routes::iam::reports
