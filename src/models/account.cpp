/*
 * Checks, prints and derives the root ARN from an account id, which the constructor accepts
 * unchecked.
 */
#include "models/account.hpp"

#include <ostream>

#include "models/iam/arns.hpp"

namespace quoravin::models::account {

bool AccountId::is_valid() const {
    if (id_.size() != 12) return false;
    for (char c : id_) {
        // A plain range comparison, independent of locale; "12345678901a" fails here.
        if (c < '0' || c > '9') return false;
    }
    return true;
}

std::string AccountId::root_arn() const { return iam::root_arn(id_); }

std::ostream& operator<<(std::ostream& out, const AccountId& account) {
    return out << account.as_str();
}

}  // namespace quoravin::models::account
