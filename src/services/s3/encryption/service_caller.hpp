// The KMS caller of the S3 service itself: its own reads and writes (access logs, reports,
// other services' in-process access) ask KMS as the S3 service principal, which only code of
// this process can name, and which a key policy must name to allow. A plain value.
#pragma once

#include <string_view>

#include "models/caller.hpp"

namespace quoravin::services::s3::encryption {

inline constexpr std::string_view service_principal = "s3.amazonaws.com";

inline models::caller::Caller service_caller() {
    return models::caller::Caller::service(std::string(service_principal));
}

}  // namespace quoravin::services::s3::encryption
