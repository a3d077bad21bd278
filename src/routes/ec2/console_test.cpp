#include "routes/ec2/console.hpp"

#include <gtest/gtest.h>
#include <poll.h>

#include <deque>
#include <mutex>

#include "services/observability/observability.hpp"
#include "test_support/fake_terminals.hpp"

namespace quoravin::routes::ec2::console {
namespace {

using server::websocket::WebSocket;
using test_support::FakeTerminals;
using test_support::TerminalScript;

// A socket whose client messages are scripted up front and whose sends are recorded.
class ScriptedSocket final : public WebSocket {
  public:
    explicit ScriptedSocket(std::vector<Message> incoming)
        : incoming_(incoming.begin(), incoming.end()) {}

    Readiness wait(int other) override {
        for (;;) {
            pollfd fd{other, POLLIN, 0};
            Readiness ready;
            ready.other = ::poll(&fd, 1, incoming_.empty() ? 10 : 0) > 0;
            // Messages wait until the terminal has nothing to say, so that the order is known.
            ready.socket = !incoming_.empty() && !ready.other;
            if (ready.socket || ready.other) return ready;
        }
    }
    Message receive() override {
        auto message = std::move(incoming_.front());
        incoming_.pop_front();
        return message;
    }
    bool send_binary(std::string_view bytes) override {
        sent.emplace_back(bytes);
        return true;
    }
    void close(std::uint16_t code, std::string_view reason) override {
        closed = {code, std::string(reason)};
    }

    std::vector<std::string> sent;
    std::optional<std::pair<std::uint16_t, std::string>> closed;

  private:
    std::deque<Message> incoming_;
};

WebSocket::Message binary(std::string data) { return {WebSocket::Message::Kind::binary, data}; }
WebSocket::Message text(std::string data) { return {WebSocket::Message::Kind::text, data}; }
WebSocket::Message ended() { return {WebSocket::Message::Kind::ended, {}}; }

struct Relayed {
    std::shared_ptr<TerminalScript> script;
    ScriptedSocket socket;
};

// Runs the relay over a fake terminal whose output was scripted by `prepare`.
void run(Relayed& relayed, const std::function<void(TerminalScript&)>& prepare) {
    FakeTerminals terminals;
    relayed.script = terminals.next();
    prepare(*relayed.script);
    auto session = terminals.open("i-1", 80, 24);
    relay(relayed.socket, session);
    EXPECT_TRUE(relayed.script->input_released());
    EXPECT_TRUE(relayed.script->output_released());
}

TEST(Ec2ConsoleRelay, OutputGoesOutWholeAndItsEndClosesTheSession) {
    Relayed relayed{nullptr, ScriptedSocket({})};
    run(relayed, [](TerminalScript& script) {
        script.output("stub$ ");
        script.output(std::string("\xff\x00 raw", 6));
        script.end();
    });
    EXPECT_EQ(relayed.socket.sent, (std::vector<std::string>{"stub$ ", std::string("\xff\x00 raw", 6)}));
    EXPECT_EQ(relayed.socket.closed, (std::pair<std::uint16_t, std::string>{1000, "session ended"}));
}

TEST(Ec2ConsoleRelay, AReadFailureClosesWithItsMessageCutOnACharacter) {
    Relayed relayed{nullptr, ScriptedSocket({})};
    std::string message;
    for (int i = 0; i < 100; ++i) message += "\xc3\xa9";  // 200 bytes of "é"
    run(relayed, [&](TerminalScript& script) { script.fail_read("terminal read failed: " + message); });
    ASSERT_TRUE(relayed.socket.closed);
    EXPECT_EQ(relayed.socket.closed->first, 1011);
    const auto& reason = relayed.socket.closed->second;
    EXPECT_LE(reason.size(), 120u);
    EXPECT_GE(reason.size(), 119u);
    EXPECT_TRUE(reason.starts_with("terminal read failed: "));
    EXPECT_EQ((reason.size() - 22) % 2, 0u) << "cut inside a character";
}

TEST(Ec2ConsoleRelay, BinaryIsTypedTextIsControlAndTheClientEndsIt) {
    Relayed relayed{nullptr, ScriptedSocket({
                                 binary("size\n"),
                                 text(R"({"rows":40,"cols":120,"type":"resize","extra":1})"),
                                 text("hello"),
                                 text(R"({"type":"resize","cols":0,"rows":10})"),
                                 text(R"({"type":"paste","data":"x"})"),
                                 text(R"(["resize",100,30])"),
                                 binary(""),
                                 ended(),
                             })};
    run(relayed, [](TerminalScript&) {});
    EXPECT_EQ(relayed.script->writes(), (std::vector<std::string>{"size\n"}));
    EXPECT_EQ(relayed.script->resizes(),
              (std::vector<TerminalScript::Size>{{120, 40}, {100, 30}}));
    EXPECT_FALSE(relayed.socket.closed) << "a client's end sends nothing more";
}

TEST(Ec2ConsoleRelay, ATerminalThatCannotBeWrittenEndsTheSession) {
    Relayed relayed{nullptr, ScriptedSocket({binary("a"), binary("b")})};
    run(relayed, [](TerminalScript& script) { script.fail_writes("terminal write failed: EIO"); });
    EXPECT_TRUE(relayed.script->writes().empty());
    EXPECT_FALSE(relayed.socket.closed);
}

// A console's close reserves the room of its record before the console opens, so that no console
// runs whose end could not be recorded: with the journal full of changes still owed to a sink it
// is refused, recording nothing; one whose console never opened records nothing and lets its
// room go; one whose console opened is recorded when it goes.
TEST(Ec2ConsoleClose, ReservesItsRecordBeforeTheConsoleOpens) {
    using services::observability::Observability;
    namespace journal = services::observability::journal;
    const auto hub_of = [](std::shared_ptr<journal::Journal> journal) {
        services::observability::ObservabilityConfig config;
        config.history_region = "us-east-1";
        return std::shared_ptr<const Observability>(Observability::create(
            config, "123456789012", RegionCatalog({Region("us-east-1")}),
            std::make_shared<services::clock::ManualClock>(
                services::clock::WallTime(std::chrono::seconds(1'800'000'000))),
            std::make_shared<services::ids::SequentialIds>(), std::move(journal)));
    };
    const auto closes = [](const journal::Journal& journal) {
        std::vector<nlohmann::json> out;
        for (const auto& record : journal.reads().records()) {
            if (record->payload.value("eventName", "") == "ConsoleClose") {
                out.push_back(record->payload);
            }
        }
        return out;
    };
    const std::optional<Region> region = Region("us-east-1");

    auto full = journal::Journal::memory("123456789012", 1 << 20);
    for (int n = 0;; ++n) {
        journal::Record owed;
        owed.id = "owed-" + std::to_string(n);
        owed.kind = "audit";
        owed.payload = {{"eventID", owed.id}, {"padding", std::string(1024, 'x')}};
        owed.changed_state = true;
        owed.receipts = {journal::DeliveryReceipt{}};
        owed.receipts.front().destination = "cloudwatch";
        try {
            full->append(std::move(owed));
        } catch (const AwsError&) {
            break;
        }
    }
    try {
        ConsoleClose refused("i-1", region, hub_of(full));
        ADD_FAILURE() << "a close admitted into a full journal";
    } catch (const AwsError& error) {
        EXPECT_EQ(error.code, "AuditCapacityExceeded");
    }
    EXPECT_TRUE(closes(*full).empty());

    auto roomy = journal::Journal::memory("123456789012", 1 << 20);
    const auto hub = hub_of(roomy);
    { ConsoleClose never_opened("i-1", region, hub); }
    EXPECT_TRUE(closes(*roomy).empty());
    EXPECT_GT(roomy->admit_change((1 << 20) - 64 * 1024).cost(), 0u);  // its room went back
    {
        ConsoleClose close("i-1", region, hub);
        close.opened();
    }
    const auto recorded = closes(*roomy);
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded.front()["quoravin"]["outcome"], "success");
}

}  // namespace
}  // namespace quoravin::routes::ec2::console
