// ReplicationControl as S3's delivery names it: the interface of services/invocation/ by which
// the replication permission checks reach S3 Control.
#pragma once

#include "services/invocation/replication_control.hpp"

namespace quoravin::services::s3::production_delivery {

using ReplicationControl = invocation::ReplicationControl;

}  // namespace quoravin::services::s3::production_delivery
