// Standalone: the standalone-account area: delegation requests, their
// notifications and outbound federation.
// A component of the IAM directory, which owns it (one per directory, never copied); safe
// to use from any thread: its state is the catalog's, reached under the catalog's lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/engine/component.hpp"
#include "services/iam/standalone/account.hpp"
#include "services/iam/standalone/delegations.hpp"

namespace quoravin::services::iam::directory {

class IamComponents;

class Standalone : engine::Component<IamComponents> {
  public:
    using Component::Component;

    // The standalone-account area. Every operation throws AwsError; a failure changes nothing.
    // `caller` is the verified caller's identity ARN, absent for an unsigned request.

    // The request checked, stored "UNASSIGNED" with its template's policy, and returned.
    standalone::DelegationRequest create_delegation(standalone::NewDelegation delegation);
    // The request as `caller` may see it ("EXPIRED" once its expiry has come).
    standalone::DelegationRequest delegation(std::string_view id,
                                             const std::optional<std::string>& caller) const;
    // The associated requests `caller` may see, of `owner` when given, in key order.
    std::vector<standalone::DelegationRequest> delegations(
        const std::optional<std::string>& owner, const std::optional<std::string>& caller) const;
    // Moves the request by the action (an API action name), queuing its notification.
    void transition_delegation(std::string_view id, std::string_view action,
                               const std::optional<std::string>& notes,
                               const std::optional<std::string>& caller);
    // Publishes every queued notification it can and removes those published in one
    // transaction; one that fails stays queued without holding back the others. Returns how many
    // were queued; throws the first failure after the others are done.
    std::size_t flush_delegation_notifications(const standalone::DelegationPublisher& publisher);
    // Allocates a new issuer URL "https://<uuid>.<issuer domain>" and enables the federation;
    // "FeatureEnabled" (409) while it is enabled.
    std::string enable_outbound_federation();
    // Start-up: the issuer domain of outbound federation ("tokens.quoravin.invalid" until set).
    Standalone& with_outbound_issuer_domain(std::string domain);
    // Start-up: makes the stored delegation policy templates (template ARN to policy document)
    // equal to `templates`, in one transaction.
    void install_delegation_templates(const std::map<std::string, std::string>& templates);

    // The account properties, and their merge (see standalone/account.hpp).
    standalone::Properties account_properties() const;
    void merge_account_properties(const standalone::Properties& properties);
    // Outbound federation: turned off, and the issuer it holds.
    void disable_outbound_federation();
    std::string outbound_federation_issuer() const;

  private:
    std::string outbound_issuer_domain_ = "tokens.quoravin.invalid";
};

}  // namespace quoravin::services::iam::directory
