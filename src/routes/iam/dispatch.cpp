// The action dispatch: one index of every area module's operation table, built once, in which
// each action is looked up by a hash of its name. No two area modules list the same name.
#include <array>
#include <cstddef>
#include <stdexcept>

#include "routes/iam/account_mfa_certificates/account_mfa_certificates.hpp"
#include "routes/iam/credentials/credentials.hpp"
#include "routes/iam/iam.hpp"
#include "routes/iam/instance_profiles/instance_profiles.hpp"
#include "routes/iam/operations.hpp"
#include "routes/iam/policies/policies.hpp"
#include "routes/iam/principals/principals.hpp"
#include "routes/iam/providers/providers.hpp"
#include "routes/iam/reports/reports.hpp"
#include "routes/iam/roles/roles.hpp"
#include "routes/iam/simulation/simulation.hpp"
#include "routes/iam/standalone/standalone.hpp"

namespace quoravin::routes::iam {

namespace {

// The area modules' tables, in the order of operations.hpp's groups.
constexpr std::span<const Operation> (*areas[])() = {
    account_mfa_certificates::account::operations,
    account_mfa_certificates::mfa::operations,
    account_mfa_certificates::server_certificates::operations,
    credentials::passwords::operations,
    reports::operations,
    reports::access_job_operations,
    instance_profiles::operations,
    credentials::operations,
    credentials::specific::operations,
    credentials::public_keys::operations,
    providers::oidc::operations,
    providers::saml::operations,
    providers::tags::operations,
    policies::versions::operations,
    policies::entities::operations,
    roles::role_extensions::operations,
    principals::lifecycle::operations,
    principals::operations,
    principals::policies::operations,
    principals::tags::operations,
    simulation::operations,
    standalone::operations,
    roles::operations,
    roles::attachments::operations,
    policies::operations,
};

constexpr std::size_t operation_count = operations::names.size();
using Index = models::operation_table::Table<Operation, operation_count>;

// Every area's rows, once: the areas list as many rows as operations.hpp names
// (routes/operation_tables_test.cpp checks that they are those names, each once).
Index build_index() {
    std::size_t listed = 0;
    for (const auto area : areas) listed += area().size();
    if (listed != operation_count) {
        throw std::logic_error("IAM's operation tables do not list its operations");
    }
    std::array<Operation, operation_count> rows{};
    std::size_t count = 0;
    for (const auto area : areas) {
        for (const auto& row : area()) rows[count++] = row;
    }
    return Index(rows);
}

const Index& index() {
    static const Index built = build_index();
    return built;
}

}  // namespace

std::span<const Operation> operation_rows() { return index().rows(); }

const Operation* operation_named(std::string_view action) { return index().find(action); }

Nodes IamEndpoint::route(std::string_view action, const QueryParams& params,
                         const std::optional<std::string>& verified_user,
                         const std::optional<std::string>& verified_arn) const {
    const auto* row = operation_named(action);
    if (row == nullptr) throw AwsError::unsupported_operation("iam", action);
    return row->handler(*iam_, action, params, Caller{verified_user, verified_arn});
}

}  // namespace quoravin::routes::iam
