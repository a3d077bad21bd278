/*
 * Builds, without throwing it, the refusal for operations that have no handler or provider.
 */
#include "services/s3control/operation_table.hpp"

namespace quoravin::services::s3control {

AwsError unserved_operation() {
    return AwsError("NotImplemented", "A configured reachable local regional provider is required",
                    501);
}

}  // namespace quoravin::services::s3control
