/*
 * Reduces the fingerprint form to the general template, with equality of fingerprints as the test
 * for sameness.
 */
#include "models/aws/idempotency.hpp"

namespace quoravin::models::aws::idempotency {

const Use* replayed(const Use* earlier, std::string_view fingerprint, const AwsError& conflict) {
    return replayed(
        earlier, [&](const Use& use) { return use.fingerprint == fingerprint; }, conflict);
}

}  // namespace quoravin::models::aws::idempotency
