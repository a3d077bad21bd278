#include "clients/http/http_client.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "clients/client_error.hpp"
#include "test_support/loopback_server.hpp"

namespace quoravin::clients::http {
namespace {

using namespace std::chrono_literals;

// The address every test server listens on.
const std::vector<std::string> here{"127.0.0.1"};

// A one-connection server on 127.0.0.1: reads the request head and body, then writes `answer`
// (nothing when empty) and keeps the connection open until the client leaves.
class OneShotServer {
  public:
    explicit OneShotServer(std::string answer) : answer_(std::move(answer)) {
        thread_ = std::thread([this] { serve(); });
    }
    ~OneShotServer() {
        listener_.stop();
        thread_.join();
    }

    std::string url(const std::string& path = "/hook") const { return listener_.url(path); }
    // What the client sent.
    std::string received() {
        thread_done_.wait(false);
        return received_;
    }

  private:
    void serve() {
        const int peer = listener_.accept();
        if (peer >= 0) {
            char buffer[4096];
            while (received_.find("\r\n\r\n") == std::string::npos ||
                   received_.size() < received_.find("\r\n\r\n") + 4 + body_length()) {
                const auto got = ::read(peer, buffer, sizeof buffer);
                if (got <= 0) break;
                received_.append(buffer, static_cast<std::size_t>(got));
            }
            if (!answer_.empty()) (void)::write(peer, answer_.data(), answer_.size());
            // Hold the connection until the client closes it.
            while (::read(peer, buffer, sizeof buffer) > 0) {
            }
            ::close(peer);
        }
        thread_done_ = true;
        thread_done_.notify_all();
    }
    std::size_t body_length() const {
        const auto at = received_.find("Content-Length: ");
        return at == std::string::npos ? 0 : std::stoul(received_.substr(at + 16));
    }

    std::string answer_;
    test_support::LoopbackListener listener_{1};
    std::string received_;
    std::atomic<bool> thread_done_{false};
    std::thread thread_;
};

TEST(CurlHttpClient, AnswersTheStatusOnlyAndFollowsNoRedirect) {
    const CurlHttpClient client(2000ms, 1000ms);
    const struct {
        std::string answer;
        unsigned expected;
    } rows[] = {
        {"HTTP/1.1 204 No Content\r\n\r\n", 204},
        // A body the receiver never finishes is not waited for.
        {"HTTP/1.1 503 Service Unavailable\r\nContent-Length: 100000\r\n\r\npartial", 503},
        {"HTTP/1.1 301 Moved Permanently\r\nLocation: http://127.0.0.1:9/x\r\n"
         "Content-Length: 0\r\n\r\n",
         301},
    };
    for (const auto& row : rows) {
        OneShotServer server(row.answer);
        const auto started = std::chrono::steady_clock::now();
        EXPECT_EQ(
            client.post(server.url(), {{"x-one", "1"}, {"content-type", "text/plain"}}, "hi", here),
            row.expected);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 900ms) << row.expected;
    }

    OneShotServer server("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(client.post(server.url("/p?q=1"), {{"x-b", "2"}, {"x-a", "1"}}, "body", here), 200u);
    const auto sent = server.received();
    EXPECT_TRUE(sent.starts_with("POST /p?q=1 HTTP/1.1\r\n")) << sent;
    EXPECT_NE(sent.find("x-b: 2\r\nx-a: 1\r\n"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("Accept:"), std::string::npos) << sent;
    EXPECT_EQ(sent.find("Expect:"), std::string::npos) << sent;
    EXPECT_TRUE(sent.ends_with("\r\n\r\nbody")) << sent;
}

TEST(CurlHttpClient, NoAnswerIsAFailure) {
    const CurlHttpClient client(500ms, 600ms);
    {
        OneShotServer silent("");
        const auto started = std::chrono::steady_clock::now();
        EXPECT_THROW(client.post(silent.url(), {}, "x", here), HttpTimeout);
        EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    }
    // A port nobody listens on (the discard port is closed on test machines), other schemes:
    // failures at once, not timeouts.
    for (const auto* url :
         {"http://127.0.0.1:9/", "ftp://127.0.0.1/", "file:///etc/passwd", "not a url"}) {
        try {
            client.post(url, {}, "x", here);
            ADD_FAILURE() << url << " answered";
        } catch (const HttpTimeout&) {
            ADD_FAILURE() << url << " timed out";
        } catch (const ClientError&) {
        }
    }
}

TEST(CurlHttpClient, ConnectsOnlyToTheGivenAddresses) {
    const CurlHttpClient client(500ms, 1000ms);
    {
        // A name stands for the given address and is never resolved: ".invalid" resolves nowhere.
        OneShotServer server("HTTP/1.1 204 No Content\r\n\r\n");
        auto url = server.url();
        url.replace(url.find("127.0.0.1"), 9, "receiver.invalid");
        EXPECT_EQ(client.post(url, {}, "x", here), 204u);
        EXPECT_NE(server.received().find("Host: receiver.invalid:"), std::string::npos);
    }
    // An address literal that is not among the given ones, an upper-case name, or no address at
    // all: no connection is made.
    OneShotServer server("HTTP/1.1 204 No Content\r\n\r\n");
    auto named = server.url();
    named.replace(named.find("127.0.0.1"), 9, "Receiver.INVALID");
    const struct {
        std::string url;
        std::vector<std::string> addresses;
        unsigned expected;
    } rows[] = {
        {server.url(), {"127.0.0.2"}, 0},      {server.url(), {"::1"}, 0},  {server.url(), {}, 0},
        {server.url(), {"not an address"}, 0}, {named, {"127.0.0.1"}, 204},
    };
    for (const auto& row : rows) {
        try {
            EXPECT_EQ(client.post(row.url, {}, "x", row.addresses), row.expected) << row.url;
        } catch (const HttpTimeout& error) {
            ADD_FAILURE() << row.url << " timed out: " << error.what();
        } catch (const ClientError& error) {
            EXPECT_EQ(row.expected, 0u) << row.url << ": " << error.what();
        }
    }
}

TEST(HttpReasonPhrases, StandardTexts) {
    EXPECT_EQ(reason_phrase(503), "Service Unavailable");
    EXPECT_EQ(reason_phrase(404), "Not Found");
    EXPECT_EQ(reason_phrase(429), "Too Many Requests");
    EXPECT_EQ(reason_phrase(299), "");
}

}  // namespace
}  // namespace quoravin::clients::http
