// The change-log record of one IAM transaction: the entries it added or replaced, each written
// whole exactly as the stored document holds it, and the keys it removed. Replaying records in
// log order onto the document they follow gives the state the transactions left. Free functions
// without state; safe from any thread.
#pragma once

#include <string>
#include <string_view>

#include "services/iam/catalog/state.hpp"

namespace quoravin::services::iam::catalog {

// The record that turns `before` into `after`:
// {"put": {section: {key: entry}}, "remove": {section: [key, ...]}}, naming only the sections
// that changed; empty when both hold the same entries. An entry counts as changed when it is not
// the very value `before` holds and differs from it.
std::string change_record(const IamState& before, const IamState& after);

// Applies one record to `state`. Throws models::iam::UnreadableRecord when the record does not
// read (not JSON, an unknown section, an entry its section cannot hold).
void apply_change_record(IamState& state, std::string_view record);

}  // namespace quoravin::services::iam::catalog
