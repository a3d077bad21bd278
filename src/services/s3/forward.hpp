// The types that the S3 service's headers and the S3 routes' headers name without needing their
// definitions, declared once here instead of in each header; the clock, the identifier source,
// the background runner and the pace come from services/engine/forward.hpp. Declarations only.
#pragma once

#include "services/engine/forward.hpp"

namespace pugi {
class xml_document;
class xml_node;
}  // namespace pugi
namespace quoravin::clients::catalog::protection {
class SecretProtector;
}
namespace quoravin::clients::objects {
class ObjectStore;
}
namespace quoravin::models::caller {
struct Caller;
}
namespace quoravin::services::invocation {
class InternalEvents;
class KeyProvider;
class MessageQueues;
class MfaVerifier;
class ServiceFunctions;
class TopicPublication;
}  // namespace quoravin::services::invocation
namespace quoravin::services::partitions::link {
class RegionLink;
}
namespace quoravin::services::s3 {
class S3;
class S3Components;
class S3State;
}  // namespace quoravin::services::s3
namespace quoravin::services::s3::catalog {
class Catalog;
}
namespace quoravin::services::s3::object_lambda {
class ObjectLambdaBroker;
}
namespace quoravin::services::s3::torrent {
class TorrentSeeder;
}
namespace quoravin::services::s3::versioning {
struct Configuration;
struct MfaProof;
}  // namespace quoravin::services::s3::versioning
