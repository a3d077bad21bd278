// The identifier of the one account the installation serves: twelve decimal digits, checked
// by the foundation at start. A plain value.
#pragma once

#include <iosfwd>
#include <string>

namespace quoravin::models::account {

class AccountId {
public:
    AccountId() = default;
    explicit AccountId(std::string id) : id_(std::move(id)) {}
    const std::string& as_str() const { return id_; }
    // True when the text is exactly twelve ASCII decimal digits.
    bool is_valid() const;
    // The ARN of the account's root user.
    std::string root_arn() const;
    bool operator==(const AccountId&) const = default;

private:
    std::string id_;
};

std::ostream& operator<<(std::ostream& out, const AccountId& account);

}  // namespace quoravin::models::account
