// What the unit tests of SNS's operations share: a service on a manual clock, a state they run
// on directly (no change log behind it) that starts with a standard and a FIFO topic, and the
// refusal of one operation on a change that is then taken back. One fixture per test; not for
// sharing between threads.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "services/clock/clock.hpp"
#include "services/ids/id_source.hpp"
#include "services/sns/change.hpp"
#include "services/sns/records.hpp"
#include "services/sns/sns.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::sns::state_test {

class StateTest : public ::testing::Test {
  protected:
    // Starts the state with a topic of no attributes at `standard` and a FIFO topic at `fifo`.
    StateTest(const std::string& standard, const std::string& fifo) {
        state.set_topic(standard, std::make_shared<Topic>(Topic{standard, {}, {}, 0, {}}));
        state.set_topic(
            fifo, std::make_shared<Topic>(Topic{fifo, {{"FifoTopic", "true"}}, {}, 0, {}}));
    }

    // Runs `operation` on a fresh change of the state and takes the change back: "" when it
    // passed, else the AwsError's "<code>: <message>".
    std::string refusal_of(const std::function<void(Change&)>& operation) {
        Change change(state);
        const auto line = test_support::outcome_line([&] { operation(change); });
        change.rollback();
        return line;
    }

    std::shared_ptr<clock::ManualClock> clock =
        std::make_shared<clock::ManualClock>(clock::WallTime{std::chrono::seconds(1'700'000'000)});
    std::shared_ptr<Sns> service =
        std::make_shared<Sns>("000000000000", clock, std::make_shared<ids::SequentialIds>());
    State state;
};

}  // namespace quoravin::services::sns::state_test
