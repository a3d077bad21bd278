// Service roles planted in an IAM directory, as the tests of the S3 service's role checks set
// them up. For tests only.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "services/iam/directory.hpp"
#include "services/iam/roles/component.hpp"

namespace quoravin::services::s3::testing {

// Creates the role `name` at `path` with the trust document `trust` and hour-long sessions.
inline void create_role(iam::directory::Iam& iam, std::string name, std::string path,
                        std::string trust) {
    models::iam::NewRole created;
    created.name = std::move(name);
    created.path = std::move(path);
    created.assume_role_policy = std::move(trust);
    created.max_session_duration = 3600;
    iam.roles().create_role_with_boundary(std::move(created), std::nullopt);
}

}  // namespace quoravin::services::s3::testing
