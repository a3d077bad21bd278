/*
 * Tests the upgrade check on plain header maps, and the socket itself over a local socket pair
 * with no HTTP server between. `Connection` accepts an upgrade, runs its takeover on a thread of
 * its own and plays the client with hand-built frames. Most cases run the `echo` session, so the
 * order and content of the frames that come back show how the server read what was sent.
 */
#include "routes/server/websocket.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <thread>

#include "clients/net/transport.hpp"

namespace quoravin::routes::server::websocket {
namespace {

// A well-formed key whose accept value is known, so the answer can be compared with a literal.
constexpr std::string_view sample_key = "dGhlIHNhbXBsZSBub25jZQ==";

// A masked client frame.
std::string client_frame(unsigned opcode, std::string_view payload, bool fin = true) {
    std::string frame;
    frame.push_back(static_cast<char>((fin ? 0x80 : 0) | opcode));
    // A fixed mask keeps the frames the same on every run; the server requires client frames to be
    // masked.
    const unsigned char mask[4] = {0x11, 0x22, 0x33, 0x44};
    // The shortest length form that fits: 125 takes one byte, 300 becomes FE 01 2C, and 65536 and
    // up use eight bytes.
    if (payload.size() < 126) {
        frame.push_back(static_cast<char>(0x80 | payload.size()));
    } else if (payload.size() < 65536) {
        frame.push_back(static_cast<char>(0x80 | 126));
        frame.push_back(static_cast<char>(payload.size() >> 8));
        frame.push_back(static_cast<char>(payload.size() & 0xff));
    } else {
        frame.push_back(static_cast<char>(0x80 | 127));
        for (int shift = 56; shift >= 0; shift -= 8) {
            frame.push_back(static_cast<char>((payload.size() >> shift) & 0xff));
        }
    }
    frame.append(reinterpret_cast<const char*>(mask), 4);
    for (std::size_t i = 0; i < payload.size(); ++i) {
        // The mask repeats every four bytes, counted from the start of the payload.
        frame.push_back(static_cast<char>(payload[i] ^ mask[i % 4]));
    }
    return frame;
}

// The server's end runs a session on the takeover of an accepted upgrade; the test is the
// client on the other end of a socket pair.
class Connection {
  public:
    // Returns once the reply head has been read, so a test can send frames straight away.
    explicit Connection(Session session, std::string buffered = {}) {
        int pair[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        client_ = pair[0];
        // A reply that does not come ends a read after ten seconds instead of hanging the test.
        timeval limit{10, 0};
        ::setsockopt(client_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::fcntl(pair[1], F_SETFL, ::fcntl(pair[1], F_GETFL) | O_NONBLOCK);
        auto reply = Upgrade(std::string(sample_key)).accept(std::move(session));
        EXPECT_EQ(reply.status, 101);
        // The thread holds its own share of the takeover, because `reply` is gone when the
        // constructor returns.
        server_ = std::thread([fd = pair[1], takeover = reply.takeover, buffered]() mutable {
            clients::net::PlainTransport transport(fd);
            takeover->run(transport, std::move(buffered));
        });
        head_ = read_until("\r\n\r\n");
    }
    ~Connection() {
        ::shutdown(client_, SHUT_RDWR);
        // The shutdown above wakes a session that waits without a time limit; without it this join
        // might not return. The descriptor is closed last, when the server thread is done.
        server_.join();
        ::close(client_);
    }

    const std::string& head() const { return head_; }
    void send(std::string_view bytes) {
        ASSERT_EQ(::send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    // Sends from another thread, for as long as the server reads.
    std::thread send_aside(std::string bytes) {
        // The thread uses the client's descriptor, so it must be joined before the `Connection` is
        // destroyed.
        return std::thread([fd = client_, bytes = std::move(bytes)] {
            std::size_t sent = 0;
            while (sent < bytes.size()) {
                auto n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
                // Stops quietly, since the server may close before it has taken all the bytes.
                if (n <= 0) return;
                sent += static_cast<std::size_t>(n);
            }
        });
    }
    // The next server frame: (opcode, payload); opcode 0 when the stream ended.
    std::pair<unsigned, std::string> frame() {
        // Server frames carry no mask key, so the payload follows the length directly. The short
        // and the two-byte length forms are understood here.
        auto head = read_exactly(2);
        if (head.size() < 2) return {0, {}};
        std::size_t size = static_cast<unsigned char>(head[1]) & 0x7f;
        if (size == 126) {
            auto more = read_exactly(2);
            size = (static_cast<unsigned char>(more[0]) << 8) | static_cast<unsigned char>(more[1]);
        }
        return {static_cast<unsigned char>(head[0]) & 0x0f, read_exactly(size)};
    }

  private:
    bool fill() {
        char chunk[4096];
        auto n = ::read(client_, chunk, sizeof chunk);
        // The end of the stream, an error and the time limit all look alike to the callers.
        if (n <= 0) return false;
        buffer_.append(chunk, static_cast<std::size_t>(n));
        return true;
    }
    std::string read_until(std::string_view marker) {
        while (buffer_.find(marker) == std::string::npos) {
            if (!fill()) return {};
        }
        // Frames that arrived together with the head stay in `buffer_` for `frame`.
        auto end = buffer_.find(marker) + marker.size();
        auto head = buffer_.substr(0, end);
        buffer_.erase(0, end);
        return head;
    }
    std::string read_exactly(std::size_t size) {
        while (buffer_.size() < size) {
            if (!fill()) return {};
        }
        auto data = buffer_.substr(0, size);
        buffer_.erase(0, size);
        return data;
    }

    int client_ = -1;
    std::thread server_;
    // Bytes received from the server and not yet taken by a read.
    std::string buffer_;
    std::string head_;
};

// Echoes every message back as binary, prefixed with "t:" for text, until the socket ends.
void echo(WebSocket& socket) {
    for (;;) {
        // There is no second descriptor to watch; -1 is skipped by poll.
        if (!socket.wait(-1).socket) continue;
        auto message = socket.receive();
        if (message.kind == WebSocket::Message::Kind::ended) return;
        const bool text = message.kind == WebSocket::Message::Kind::text;
        if (!socket.send_binary((text ? "t:" : "") + message.data)) return;
    }
}

TEST(WebSocket, AcceptsWithTheKeysAnswer) {
    // Checks the computed value by itself first; the last line then checks that the handshake on
    // the wire carries the same one.
    EXPECT_EQ(accept_value(sample_key), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    Connection connection(echo);
    EXPECT_TRUE(connection.head().starts_with("HTTP/1.1 101"));
    EXPECT_NE(connection.head().find("s3pPLMBiTxaQ9kYGzzhZRbK+xOo="), std::string::npos);
}

TEST(WebSocket, MessagesSentTogetherAreEachSeenAndPingsAnswered) {
    Connection connection(echo);
    // Two messages and a ping in one write: none may wait inside for more bytes.
    connection.send(client_frame(2, "one") + client_frame(9, "p") + client_frame(1, "two"));
    // The write holds frames of 9, 7 and 9 bytes. Had the later two gone into Beast along with the
    // first, the descriptor would show nothing and the session would sleep on them.
    EXPECT_EQ(connection.frame(), (std::pair<unsigned, std::string>{2, "one"}));
    EXPECT_EQ(connection.frame(), (std::pair<unsigned, std::string>{10, "p"}));
    EXPECT_EQ(connection.frame(), (std::pair<unsigned, std::string>{2, "t:two"}));
    // A message in fragments, a ping between them.
    connection.send(client_frame(2, "fr", false) + client_frame(9, "q") + client_frame(0, "ag"));
    // The pong comes first because the ping is met while the message still lacks its last
    // fragment.
    EXPECT_EQ(connection.frame(), (std::pair<unsigned, std::string>{10, "q"}));
    EXPECT_EQ(connection.frame(), (std::pair<unsigned, std::string>{2, "frag"}));
}

TEST(WebSocket, BytesReadBeforeTheSwitchAreTheFirstFrames) {
    // The client sends nothing after the switch, so the echo can come from the buffered bytes
    // alone.
    Connection connection(echo, client_frame(2, "early"));
    EXPECT_EQ(connection.frame(), (std::pair<unsigned, std::string>{2, "early"}));
}

TEST(WebSocket, ClosesAnsweredAndOversizedMessagesRefused) {
    {
        Connection connection(echo);
        // 03 E8 is code 1000. The literal is split because the "b" of "bye" is a hex digit and
        // would be read into the escape.
        connection.send(client_frame(8, std::string("\x03\xe8", 2) + "bye"));
        auto [opcode, payload] = connection.frame();
        EXPECT_EQ(opcode, 8u);
        EXPECT_EQ(payload.substr(0, 2), std::string("\x03\xe8", 2));
        EXPECT_EQ(connection.frame().first, 0u);  // then the stream ends
    }
    {
        Connection connection(echo);
        // One byte past the limit. The server refuses the message without reading it all, so a
        // blocking send on this thread could stall before the answer is read.
        auto sender = connection.send_aside(client_frame(2, std::string(message_limit + 1, 'x')));
        auto [opcode, payload] = connection.frame();
        EXPECT_EQ(opcode, 8u);
        ASSERT_GE(payload.size(), 2u);
        EXPECT_EQ((static_cast<unsigned char>(payload[0]) << 8) |
                      static_cast<unsigned char>(payload[1]),
                  1009);
        EXPECT_EQ(connection.frame().first, 0u);
        // Joined while the connection still holds the descriptor open.
        sender.join();
    }
}

TEST(WebSocket, CloseSendsCodeAndReasonAtOnce) {
    // The session returns right after `close` and the client sends no answer, so the frame must
    // have gone out without waiting for one.
    Connection connection([](WebSocket& socket) { socket.close(1011, "broken"); });
    auto [opcode, payload] = connection.frame();
    EXPECT_EQ(opcode, 8u);
    // 1011 is 03 F3, high byte first.
    EXPECT_EQ(payload, std::string("\x03\xf3", 2) + "broken");
}

TEST(WebSocket, UpgradeIsReadFromTheHeaders) {
    using Headers = std::map<std::string, std::string, std::less<>>;
    // Names are in lower case, as the lookup expects; the values mix case and list two tokens to
    // exercise the token match.
    const Headers good = {{"upgrade", "WebSocket"},
                          {"connection", "keep-alive, Upgrade"},
                          {"sec-websocket-version", "13"},
                          {"sec-websocket-key", std::string(sample_key)}};
    EXPECT_EQ(upgrade_of(good, "GET").upgrade->key(), sample_key);
    // Apart from the first row, which has no headers, each row spoils one thing in a good request,
    // so a refusal points to a single check.
    const struct {
        const char* name;
        Headers headers;
        const char* method;
    } refused[] = {
        {"no upgrade", {}, "GET"},
        {"no connection token", [&] { auto h = good; h.erase("connection"); return h; }(), "GET"},
        {"POST", good, "POST"},
        {"version 8", [&] { auto h = good; h["sec-websocket-version"] = "8"; return h; }(), "GET"},
        {"short key", [&] { auto h = good; h["sec-websocket-key"] = "abcd"; return h; }(), "GET"},
    };
    for (const auto& row : refused) {
        const auto outcome = upgrade_of(row.headers, row.method);
        EXPECT_FALSE(outcome.upgrade) << row.name;
        // The wording of the reason is left open; it just has to be there.
        EXPECT_FALSE(outcome.reason.empty()) << row.name;
    }
}

}  // namespace
}  // namespace quoravin::routes::server::websocket
