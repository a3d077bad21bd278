#include "routes/iam/reports/reports.hpp"

#include "models/base64.hpp"
#include "services/iam/authentication/reports_component.hpp"
#include "services/iam/components.hpp"

namespace quoravin::routes::iam::reports {

Outcome route(IamComponents& iam, std::string_view action, const QueryParams& params) {
    if (action == "GenerateCredentialReport") {
        const auto report = iam.reports().generate_credential_report();
        return Nodes{XmlNode::leaf("State", report.state),
                     XmlNode::leaf("Description", std::string("Credential report generation"))};
    }
    if (action == "GetCredentialReport") {
        const auto report = iam.reports().credential_report();
        return Nodes{XmlNode::leaf("Content", models::base64::encode(report.content)),
                     XmlNode::leaf("ReportFormat", std::string("text/csv")),
                     XmlNode::leaf("GeneratedTime", report.generated)};
    }
    return route_access_jobs(iam, action, params);
}

}  // namespace quoravin::routes::iam::reports
