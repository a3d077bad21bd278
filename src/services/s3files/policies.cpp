// Placeholder until the policy and tag operations land.
#include "services/s3files/file_store.hpp"

namespace quoravin::services::s3files {

std::span<const Operation> policy_operations() { return {}; }

}  // namespace quoravin::services::s3files
