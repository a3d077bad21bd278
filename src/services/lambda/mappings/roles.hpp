// ExecutionRoles: whether a function's execution role may do what a mapping does on its behalf
// (receive and delete messages, read queue attributes), decided as SimulatePrincipalPolicy
// decides for a principal, so that a mapping cannot drain a queue its function's role may not
// read. The mapping service asks only under enforcement "all". IamExecutionRoles decides with
// the IAM directory's policies. Implementations are safe to share between threads.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quoravin::services::iam::directory {
class IamComponents;
}

namespace quoravin::services::lambda::mappings {

class ExecutionRoles {
  public:
    virtual ~ExecutionRoles() = default;
    // The first of `actions` (in order) that the role may not perform on `resource`; none when
    // it may perform them all.
    virtual std::optional<std::string> first_denied(std::string_view role,
                                                    const std::vector<std::string>& actions,
                                                    std::string_view resource) const = 0;
};

class IamExecutionRoles final : public ExecutionRoles {
  public:
    explicit IamExecutionRoles(std::shared_ptr<const iam::directory::IamComponents> iam)
        : iam_(std::move(iam)) {}
    std::optional<std::string> first_denied(std::string_view role,
                                            const std::vector<std::string>& actions,
                                            std::string_view resource) const override;

  private:
    std::shared_ptr<const iam::directory::IamComponents> iam_;
};

}  // namespace quoravin::services::lambda::mappings
