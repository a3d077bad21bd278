#include "services/s3/delivery/delivery.hpp"

namespace quoravin::services::s3::delivery {

// No change produces intents yet, so every outbox is empty and holds no blob.

std::set<std::string, std::less<>> referenced_blobs(const models::s3::Bucket&) { return {}; }

void prepare(const models::s3::Bucket*, models::s3::Bucket&) {}

std::vector<Intent> pending(const models::s3::Bucket&) { return {}; }

void replication_status(models::s3::Bucket&, const Intent&, const std::string&) {}

void save(models::s3::Bucket&, const std::vector<Intent>&) {}

}  // namespace quoravin::services::s3::delivery
