// Providers: OIDC and SAML federation providers.
// A component of the IAM directory, which owns it (one per directory, never copied); safe
// to use from any thread: its state is the catalog's, reached under the catalog's lock.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/tag.hpp"
#include "services/engine/component.hpp"

namespace quoravin::services::iam::directory {

class IamComponents;

class Providers : engine::Component<IamComponents> {
  public:
    using Component::Component;

    // Federation providers: OIDC and SAML provider records under their ARNs in the `providers`
    // section (services/iam/providers). Inputs are checked before the catalog is taken; every
    // operation throws AwsError and a failure changes nothing. `kind` is "oidc" or "saml".

    // Stores a complete new record under its "arn": "EntityAlreadyExists", then "LimitExceeded"
    // at 100 records of its kind (or past the SAML metadata storage bound). Returns it.
    nlohmann::json insert_provider(nlohmann::json record);
    void delete_provider(std::string_view kind, std::string_view arn);
    nlohmann::json create_oidc(std::string_view url, const std::vector<std::string>& clients,
                               const std::vector<std::string>& thumbprints,
                               const std::vector<models::tag::Tag>& tags);
    void oidc_add_client(std::string_view arn, std::string_view client);
    void oidc_remove_client(std::string_view arn, std::string_view client);
    void oidc_thumbprints(std::string_view arn, const std::vector<std::string>& thumbprints);
    nlohmann::json create_saml(std::string_view name, std::string_view document,
                               const std::vector<models::tag::Tag>& tags);
    void update_saml(std::string_view arn, std::string_view document);
    // Merges by key (a given key replaces the stored value); the result keeps the tag limits.
    void tag_provider(std::string_view kind, std::string_view arn,
                      const std::vector<models::tag::Tag>& tags);
    void untag_provider(std::string_view kind, std::string_view arn,
                        const std::vector<std::string>& keys);

    // The record of `kind` under the ARN (see providers::lookup), and every record of `kind` in
    // ARN order.
    nlohmann::json provider(std::string_view kind, std::string_view arn) const;
    std::vector<nlohmann::json> providers_of(std::string_view kind) const;
};

}  // namespace quoravin::services::iam::directory
