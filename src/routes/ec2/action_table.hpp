// The handler table each EC2 action router keeps: one row per action it owns (its name, whether
// it only reads, its handler), and the lookup that answers an action from such a table. Constant
// data and a stateless lookup, safe from any thread.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "models/operation_table.hpp"
#include "models/xml.hpp"
#include "routes/ec2/call.hpp"
#include "services/ec2/ec2.hpp"

namespace quoravin::routes::ec2::action_table {

// One action's handler: its reply body from the request, or an AwsError thrown.
using Handler = std::vector<models::xml::XmlNode> (*)(const services::ec2::Ec2& ec2,
                                                      const call::Call& call);
using Row = models::operation_table::Operation<Handler>;

// Nothing when the table has no row named `action` (matched whole and case-sensitive), else that
// row's handler's body.
template <class Table>
call::Outcome answer(const Table& table, const services::ec2::Ec2& ec2, std::string_view action,
                     const call::Call& call) {
    const auto* row = table.find(action);
    if (row == nullptr) return std::nullopt;
    return row->handler(ec2, call);
}

}  // namespace quoravin::routes::ec2::action_table
