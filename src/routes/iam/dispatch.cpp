// The action dispatch: a fixed chain of route modules, one per IAM area. Every module knows its
// own action names and no two share one, so the chain's order decides only how many modules
// are asked, never which answers.
#include "routes/iam/account_mfa_certificates/account_mfa_certificates.hpp"
#include "routes/iam/credentials/credentials.hpp"
#include "routes/iam/iam.hpp"
#include "routes/iam/instance_profiles/instance_profiles.hpp"
#include "routes/iam/policies/policies.hpp"
#include "routes/iam/principals/principals.hpp"
#include "routes/iam/providers/providers.hpp"
#include "routes/iam/reports/reports.hpp"
#include "routes/iam/roles/roles.hpp"
#include "routes/iam/simulation/simulation.hpp"
#include "routes/iam/standalone/standalone.hpp"

namespace quoravin::routes::iam {


Outcome IamEndpoint::route_extensions(std::string_view action, const QueryParams& params,
                                      const std::optional<std::string>& verified_user,
                                      const std::optional<std::string>& verified_arn) const {
    const Caller caller{verified_user, verified_arn};
    for (const auto rows : {credentials::operations(), credentials::passwords::operations(),
                            credentials::specific::operations(),
                            credentials::public_keys::operations(),
                            account_mfa_certificates::account::operations(),
                            account_mfa_certificates::mfa::operations(),
                            account_mfa_certificates::server_certificates::operations(),
                            reports::operations(), reports::access_job_operations(),
                            instance_profiles::operations(), providers::oidc::operations(),
                            providers::saml::operations(), providers::tags::operations(),
                            roles::role_extensions::operations(), roles::operations(),
                            roles::attachments::operations(), policies::operations(),
                            policies::versions::operations(), policies::entities::operations(),
                            principals::lifecycle::operations(), principals::operations(),
                            principals::policies::operations(), principals::tags::operations()}) {
        if (auto outcome = answer(rows, *iam_, action, params, caller)) return outcome;
    }
    if (auto outcome = simulation::route(*iam_, action, params)) return outcome;
    return standalone::route_with_identity(*iam_, action, params, verified_arn);
}

Nodes IamEndpoint::route(std::string_view action, const QueryParams& params,
                         const std::optional<std::string>& verified_user,
                         const std::optional<std::string>& verified_arn) const {
    if (auto outcome = route_extensions(action, params, verified_user, verified_arn)) {
        return std::move(*outcome);
    }
    throw AwsError::unsupported_operation("iam", action);
}

}  // namespace quoravin::routes::iam
