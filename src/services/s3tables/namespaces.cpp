#include "services/s3tables/table_store.hpp"

namespace quoravin::services::s3tables {

std::span<const Operation> namespace_operations() { return {}; }

}  // namespace quoravin::services::s3tables
