// Small IAM records for tests that put entries into a state directly. Tests only; plain values.
#pragma once

#include <string>

#include "models/iam/user_records.hpp"

namespace quoravin::test_support {

// An "Active" credential of `kind` owned by the user, without secret or dates.
inline models::iam::Credential credential(std::string kind, std::string id, std::string user_name,
                                          std::string user_id) {
    models::iam::Credential out;
    out.kind = std::move(kind);
    out.id = std::move(id);
    out.user_name = std::move(user_name);
    out.user_id = std::move(user_id);
    out.status = "Active";
    return out;
}

}  // namespace quoravin::test_support
