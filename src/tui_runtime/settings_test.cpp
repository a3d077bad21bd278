/*
 * Tests the attach-or-own decision with a faked pid record and process table but real loopback
 * connections. Each case pairs a recorded identity with a canned server, runs Settings::attaches
 * through decide, and compares the resulting word or refusal text. The connection check and the
 * health request reach the same server as separate connections, so the server has to tell them
 * apart.
 */
#include "tui_runtime/settings.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "clients/unique_fd.hpp"
#include "models/failure.hpp"
#include "test_support/loopback_server.hpp"

namespace quoravin::tui_runtime {
namespace {

using models::process::ProcessIdentity;

// Returns a fixed record, or none for an installation without an owner. The decision only reads
// it, so claim and remove are stubs.
class RecordedPid final : public clients::processes::PidFile {
  public:
    explicit RecordedPid(std::optional<ProcessIdentity> identity) : identity_(identity) {}
    std::optional<ProcessIdentity> read() const override { return identity_; }
    bool claim(const ProcessIdentity&) const override { return false; }
    void remove() const override {}
    std::string location() const override { return "quoravin.pid"; }

  private:
    std::optional<ProcessIdentity> identity_;
};

// A host with a single process; any other pid counts as not running.
class RunningProcess final : public clients::processes::Processes {
  public:
    explicit RunningProcess(ProcessIdentity identity) : identity_(identity) {}
    std::optional<ProcessIdentity> identity(models::process::ProcessId pid) const override {
        if (pid == identity_.pid) return identity_;
        return std::nullopt;
    }
    void terminate(const ProcessIdentity&) const override {}

  private:
    ProcessIdentity identity_;
};

// A loopback listener that answers every request with one canned response (or nothing).
class CannedServer {
  public:
    explicit CannedServer(std::optional<std::string> response) : response_(std::move(response)) {}
    std::string base_url() const { return server_.url(); }

  private:
    void serve(int client) {
        std::string request;
        char buffer[1024];
        // Reads up to the blank line that ends a GET request, however it is split over reads. The
        // connection check closes without sending, so read gives 0 and the request stays empty.
        while (request.find("\r\n\r\n") == std::string::npos) {
            ssize_t got = ::read(client, buffer, sizeof buffer);
            if (got <= 0) break;
            request.append(buffer, static_cast<std::size_t>(got));
        }
        if (request.empty()) return;  // a reachability check
        // Holding the connection open makes the probe run into its time limit; returning here
        // would end it early.
        if (!response_) {
            ::read(client, buffer, sizeof buffer);  // until the client gives up
            return;
        }
        ::send(client, response_->data(), response_->size(), MSG_NOSIGNAL);
    }

    // Declared before server_, so it is initialized before the server can call serve and destroyed
    // only after the server is gone.
    std::optional<std::string> response_;
    test_support::SerialServer server_{8, [this](int client) { serve(client); }};
};

// A declared length different from the real one imitates a body that is cut short.
std::string answer(const std::string& status, const std::string& body,
                   std::optional<std::size_t> declared = std::nullopt) {
    return "HTTP/1.1 " + status + "\r\nContent-Type: application/json\r\nContent-Length: " +
           std::to_string(declared.value_or(body.size())) + "\r\nConnection: close\r\n\r\n" + body;
}

// The one process RunningProcess knows. A record of 4242 with 778 has the right pid but is a
// different identity.
const ProcessIdentity owner{4242, 777};

// Folds both outcomes and the refusals into one string, so a test can compare exact texts.
std::string decide(const Settings& settings, std::optional<ProcessIdentity> recorded,
                   bool* attached = nullptr) {
    try {
        bool result = settings.attaches(RecordedPid(recorded), RunningProcess(owner));
        if (attached) *attached = result;
        return result ? "attach" : "own";
    } catch (const Failure& refusal) {
        return refusal.what();
    }
}

Settings with_credentials(std::string base_url) {
    return Settings{std::move(base_url), "us-east-1", console::Credentials{"AKIAEXAMPLE", "s", {}}};
}

TEST(ConsoleAttach, WithoutALiveOwnerAFreePortIsOwnedAndABusyOneRefused) {
    std::string free_url;
    {
        // Once this server goes out of scope its port no longer listens, which gives an address
        // that refuses connections.
        CannedServer closed(std::nullopt);
        free_url = closed.base_url();
    }
    EXPECT_EQ(decide(with_credentials(free_url), std::nullopt), "own");
    CannedServer busy(answer("200 OK", R"({"status":"ok"})"));
    const std::string unrelated =
        "An unrelated listener owns the configured port; refusing attachment";
    EXPECT_EQ(decide(with_credentials(busy.base_url()), std::nullopt), unrelated);
    // A recorded process that has since been replaced is no owner.
    EXPECT_EQ(decide(with_credentials(busy.base_url()), ProcessIdentity{4242, 778}), unrelated);
    EXPECT_EQ(decide(with_credentials(free_url), owner),
              "The live installation owner is unresponsive; refusing another catalog writer");
    // The scheme is rejected before a connection is tried, so nothing needs to listen on that
    // port.
    EXPECT_EQ(decide(with_credentials("https://127.0.0.1:1"), std::nullopt),
              "Invalid console endpoint");
}

TEST(ConsoleAttach, ALiveOwnerMustAnswerItsHealthRouteExactly) {
    const std::string malformed = "Malformed installation health response";
    const std::string failed = "Installation health probe failed";
    // The JSON takes 15 bytes, so the padding brings the body to exactly 1024, the largest
    // declared length accepted. The case with one more space declares 1025 and is refused;
    // trailing spaces are valid JSON, so only the size differs.
    std::string padded = R"({"status":"ok"})" + std::string(1024 - 15, ' ');
    struct Case {
        std::string response;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {answer("200 OK", R"({"status":"ok"})"), "attach"},
        {answer("200 OK", padded), "attach"},
        {answer("200 OK", padded + " "), failed},
        {answer("200 OK", R"({"status":"ok","extra":1})"), malformed},
        {answer("200 OK", R"({"status":"degraded"})"), malformed},
        {answer("200 OK", "not json"), malformed},
        {answer("500 Internal Server Error", R"({"status":"ok"})"), failed},
        {answer("302 Found", ""), failed},
        {answer("200 OK", "{", 10), malformed},  // the body ends early
    };
    for (const auto& test : cases) {
        CannedServer server(test.response);
        EXPECT_EQ(decide(with_credentials(server.base_url()), owner), test.expected)
            << test.response.substr(0, 60);
    }
    // The owner is healthy here, so the refusal can only come from the missing credentials, which
    // are checked after the probe.
    CannedServer healthy(answer("200 OK", R"({"status":"ok"})"));
    EXPECT_EQ(decide(Settings{healthy.base_url(), "us-east-1", std::nullopt}, owner),
              "Explicit credentials required to attach to an existing server; set "
              "AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY to an access key of this server (and "
              "AWS_SESSION_TOKEN for a temporary one)");
}

// The port accepts connections, so the refusal comes from the health probe and lacks the ending
// about another catalog writer. Waiting out the probe makes this test take about 2 seconds.
TEST(ConsoleAttach, AnOwnerThatNeverAnswersIsUnresponsive) {
    CannedServer silent(std::nullopt);
    EXPECT_EQ(decide(with_credentials(silent.base_url()), owner),
              "The live installation owner is unresponsive");
}

}  // namespace
}  // namespace quoravin::tui_runtime
