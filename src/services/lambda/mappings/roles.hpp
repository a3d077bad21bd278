// ExecutionRoles: whether a function's execution role may do what a mapping does on its behalf
// (receive and delete messages, read queue attributes, read a stream, write an on-failure
// bucket), each by the acting decision of its row (the role's policies with the queue's,
// stream's or bucket's own), so that a mapping cannot drain a queue its function's role may not
// read. The mapping service asks only under enforcement "all"; IAM decides
// (invocation::RolePermissions). Implementations are safe to share between threads.
//
// RoleDecisions: the same decision made again by the running mappings, for the role of the
// mapping's function as it is at that moment: before each pass over a queue, each read of a
// shard and each write to an on-failure bucket. A refusal disables the mapping, so that a role
// that lost its rights stops the mapping instead of acting on with what it had. Built by the
// mapping service and shared with its conveyors; told its roles before any mapping runs and
// unchanged after, safe to share between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/lambda_mapping.hpp"
#include "services/invocation/role_permissions.hpp"
#include "services/lambda/forward.hpp"

namespace quoravin::services::lambda::mappings {

class Functions;
namespace catalog {
class MappingCatalog;
}

// What a mapping does with its queue or stream on the function's behalf, in the order decided.
extern const std::vector<std::string> queue_actions;
extern const std::vector<std::string> stream_actions;
// The resource a write to the on-failure destination `destination` (a bucket ARN) is decided on.
std::string destination_objects(std::string_view destination);

// Decided by IAM; handed over at assembly.
using ExecutionRoles = invocation::RolePermissions;

class RoleDecisions {
  public:
    // Until told its roles every decision allows (enforcement other than "all").
    RoleDecisions(std::shared_ptr<const Functions> functions,
                  std::shared_ptr<catalog::MappingCatalog> catalog,
                  std::shared_ptr<const clock::Clock> clock);
    // Before any mapping runs.
    void decide_with(std::shared_ptr<const ExecutionRoles> roles) { roles_ = std::move(roles); }

    // The role of the mapping's function may still read its source (receive, delete and read
    // the attributes of the queue; read the stream). False once the mapping is disabled for
    // it. Throws the function's not-found errors.
    bool may_read(const models::lambda_mapping::EventSourceMapping& mapping,
                  std::uint64_t generation) const;
    // Likewise for a write to the mapping's on-failure destination; true without one.
    bool may_send(const models::lambda_mapping::EventSourceMapping& mapping,
                  std::uint64_t generation) const;

  private:
    bool may(const models::lambda_mapping::EventSourceMapping& mapping, std::uint64_t generation,
             const std::vector<std::string>& actions, std::string_view resource) const;

    std::shared_ptr<const Functions> functions_;
    std::shared_ptr<const ExecutionRoles> roles_;
    std::shared_ptr<catalog::MappingCatalog> catalog_;
    std::shared_ptr<const clock::Clock> clock_;
};

}  // namespace quoravin::services::lambda::mappings
