// What the tests of the EC2 components share: the ledger's names, the refusal helpers, the small
// records of test_support/ec2_records.hpp as `t::`, and the two regions the tests place
// resources in. Included only by tests; constant data.
#pragma once

#include "models/region.hpp"
#include "services/ec2/ledger/ledger.hpp"
#include "services/ec2/names.hpp"
#include "test_support/ec2_records.hpp"
#include "test_support/error_of.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::ec2 {

namespace t = test_support::ec2;
using ledger::Ec2State;
using ledger::Editor;
using ledger::Kind;
using test_support::error_of;
using test_support::outcome_line;
using test_support::Refusal;
using test_support::refusal_of;
using test_support::Written;

inline const Region east("us-east-1");
inline const Region west("us-west-2");

}  // namespace quoravin::services::ec2
