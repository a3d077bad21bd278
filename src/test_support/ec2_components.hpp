// What the tests of the EC2 components share: the ledger's names, the refusal helpers, the small
// records of test_support/ec2_records.hpp as `t::`, the two regions the tests place resources
// in, the copy of one kind's records and a seeded, observed ledger. Included only by tests.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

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

// The records of kind T that `ledger` holds in `region`, by key, as copies.
template <class T>
std::map<std::string, T> records_of(const ledger::Ledger& ledger, const Region& region = east) {
    return ledger.read(region, [](const Ec2State& state) {
        std::map<std::string, T> out;
        for (const auto& stored : ledger::KindOf<T>::map(state)) {
            out.emplace(stored.first, *stored.second);
        }
        return out;
    });
}

// A ledger whose east region `seed` filled, then observed by `events`, so that the events a test
// takes are its own: the base of the component tests' fixtures.
struct SeededLedger {
    explicit SeededLedger(const std::function<void(Editor&)>& seed) {
        ledger->update(east, seed);
        ledger->observe(events.hub);
    }

    t::Ec2Events events;
    std::shared_ptr<ledger::Ledger> ledger = std::make_shared<ledger::Ledger>();
};

}  // namespace quoravin::services::ec2
