#include "test_support/fake_terminals.hpp"

#include <poll.h>

#include <gtest/gtest.h>

#include "test_support/failure_text.hpp"

namespace quoravin::test_support {
namespace {

bool ready(const clients::terminals::TerminalOutput& output) {
    pollfd p{output.descriptor(), POLLIN, 0};
    return ::poll(&p, 1, 0) == 1;
}

TEST(TerminalFake, PollsReadyWhileAnEventWaitsAndEndsSticky) {
    FakeTerminals terminals;
    auto session = terminals.open("i-1", 80, 24);
    auto script = terminals.script();
    EXPECT_FALSE(ready(*session.output));
    script->output("a");
    script->output("b");
    script->fail_read("terminal read failed: boom");
    script->output("never");
    EXPECT_TRUE(ready(*session.output));
    EXPECT_EQ(session.output->read(), "a");
    EXPECT_EQ(session.output->read(), "b");
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(ready(*session.output));
        EXPECT_EQ(failure_text<clients::ClientError>([&] { session.output->read(); }, "(none)"),
                  "terminal read failed: boom");
    }

    session.input->write("x");
    session.input->resize(100, 30);
    EXPECT_TRUE(script->wait_until([](const TerminalScript& s) { return s.write_count() == 1; }));
    EXPECT_EQ(script->resizes(), (std::vector<TerminalScript::Size>{{100, 30}}));
    session = {};
    EXPECT_TRUE(script->input_released() && script->output_released());
}

}  // namespace
}  // namespace quoravin::test_support
