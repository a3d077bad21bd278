#include "services/ec2/consoles.hpp"
#include "test_support/ec2_components.hpp"
#include "services/ec2/names.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "test_support/ec2_records.hpp"
#include "test_support/fake_terminals.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::ec2::consoles {
namespace {

using test_support::ec2::instance;
namespace ledger_ns = services::ec2::ledger;

struct ConsoleWorld {
    ConsoleWorld() {
        ledger->update(east, [](ledger_ns::Editor& e) {
            e.insert_new("vpc-1", test_support::ec2::vpc("vpc-1"));
            e.insert_new("subnet-1", test_support::ec2::subnet("subnet-1", "vpc-1"));
        });
    }
    void add(const std::string& id, ledger_ns::InstanceState state) {
        ledger->update(east, [&](ledger_ns::Editor& e) {
            e.insert_new(id, instance(id, "subnet-1", "vpc-1", state));
        });
    }

    std::shared_ptr<ledger_ns::Ledger> ledger = std::make_shared<ledger_ns::Ledger>();
    std::shared_ptr<test_support::FakeTerminals> terminals =
        std::make_shared<test_support::FakeTerminals>();
    Consoles consoles{ledger, terminals};
};

TEST(Ec2Consoles, OpensARunningInstancesTerminalWithTheSize) {
    ConsoleWorld w;
    w.add("i-0aa", ledger_ns::InstanceState::running);
    w.terminals->next()->output("login: ");
    auto session = w.consoles.open(east, "i-0aa", TerminalSize::make(120, 40));
    using Opened = test_support::FakeTerminals::Opened;
    EXPECT_EQ(w.terminals->opened(), (std::vector<Opened>{{"i-0aa", 120, 40}}));
    EXPECT_EQ(session.output->read(), "login: ");
    session.input->write("ls\n");
    EXPECT_EQ(w.terminals->script()->written(), "ls\n");
}

TEST(Ec2Consoles, RefusesMissingAndNotRunningInstances) {
    ConsoleWorld w;
    using State = ledger_ns::InstanceState;
    const std::vector<std::pair<State, std::string>> states = {
        {State::pending, "pending"},           {State::shutting_down, "shutting-down"},
        {State::terminated, "terminated"},     {State::stopping, "stopping"},
        {State::stopped, "stopped"},
    };
    for (const auto& s : states) {
        const std::string id = "i-0" + s.second;
        w.add(id, s.first);
        EXPECT_EQ(refusal_of([&] { w.consoles.open(east, id, TerminalSize::make(80, 24)); }),
                  (Refusal{"IncorrectInstanceState",
                           "The instance '" + id + "' is " + s.second +
                               "; a console needs a running instance.",
                           409}));
    }
    EXPECT_EQ(refusal_of([&] { w.consoles.open(east, "i-0none", TerminalSize::make(80, 24)); }),
              (Refusal{"InvalidInstanceID.NotFound", "The instance ID 'i-0none' does not exist",
                       404}));
    // Another region's instance is not this region's.
    w.add("i-0aa", State::running);
    EXPECT_EQ(refusal_of([&] {
                  w.consoles.open(Region("us-west-2"), "i-0aa", TerminalSize::make(80, 24));
              }).code,
              "InvalidInstanceID.NotFound");
    EXPECT_TRUE(w.terminals->opened().empty());
}

TEST(Ec2Consoles, AHostFailureIsAnInternalFailureWithItsText) {
    ConsoleWorld w;
    w.add("i-0aa", ledger_ns::InstanceState::running);
    w.terminals->fail_opens("cannot start /usr/bin/lxc: No such file or directory");
    EXPECT_EQ(refusal_of([&] { w.consoles.open(east, "i-0aa", TerminalSize::make(80, 24)); }),
              (Refusal{"InternalFailure", "cannot start /usr/bin/lxc: No such file or directory",
                       500}));
}

// Opens only after showing that the ledger can be changed meanwhile.
class LedgerWritingTerminals final : public clients::terminals::Terminals {
  public:
    explicit LedgerWritingTerminals(std::shared_ptr<ledger_ns::Ledger> ledger)
        : ledger_(std::move(ledger)) {}
    clients::terminals::TerminalSession open(const std::string& machine, std::uint16_t cols,
                                             std::uint16_t rows) override {
        auto update = std::async(std::launch::async, [this] {
            ledger_->update(east, [](ledger_ns::Editor&) {});
        });
        updated = update.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
        return inner.open(machine, cols, rows);
    }
    bool updated = false;
    test_support::FakeTerminals inner;

  private:
    std::shared_ptr<ledger_ns::Ledger> ledger_;
};

TEST(Ec2Consoles, TheLedgerIsFreeWhileTheTerminalOpens) {
    ConsoleWorld w;
    w.add("i-0aa", ledger_ns::InstanceState::running);
    auto terminals = std::make_shared<LedgerWritingTerminals>(w.ledger);
    Consoles consoles(w.ledger, terminals);
    consoles.open(east, "i-0aa", TerminalSize::make(80, 24));
    EXPECT_TRUE(terminals->updated);
}

}  // namespace
}  // namespace quoravin::services::ec2::consoles
