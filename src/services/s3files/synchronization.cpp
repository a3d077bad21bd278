// Placeholder until the synchronisation operations land.
#include "services/s3files/file_store.hpp"

namespace quoravin::services::s3files {

std::span<const Operation> synchronization_operations() { return {}; }

}  // namespace quoravin::services::s3files
