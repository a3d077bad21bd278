// The account-wide entries of the standalone area that the IAM endpoint reads and changes itself:
// the outbound web identity federation setting and the account properties, each one catalog read
// or transaction. Safe from any thread (the catalog serialises them).
#pragma once

#include <string>

#include "services/iam/catalog/catalog.hpp"
#include "services/iam/standalone/records.hpp"

namespace quoravin::services::iam::standalone {

// The issuer URL while the federation is enabled (empty when the stored issuer is not text);
// "FeatureDisabled" (404) "Outbound federation is disabled" otherwise.
std::string outbound_federation_issuer(const catalog::IamCatalog& catalog);
// Turns the enabled federation off, keeping its issuer; "FeatureDisabled" (404) otherwise.
void disable_outbound_federation(catalog::IamCatalog& catalog);
// The stored properties (none stored: empty).
Properties account_properties(const catalog::IamCatalog& catalog);
// Puts each of `properties` into the stored map: named keys take the new values, others stay.
void merge_account_properties(catalog::IamCatalog& catalog, const Properties& properties);

// True when the stored federation setting is present and its "enabled" is the boolean true.
bool federation_enabled(const catalog::IamState& state);

}  // namespace quoravin::services::iam::standalone
