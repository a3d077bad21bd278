#include "services/ses/smtp_session.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "clients/net/listener.hpp"
#include "clients/net/wakeup.hpp"
#include "clients/unique_fd.hpp"
#include "models/base64.hpp"
#include "models/error.hpp"

namespace quoravin::services::ses::smtp {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

// What the fake SES was handed, and its answers: a sender "refused@…" is refused (400), a
// sender "broken@…" fails (500), any other gets "id-<n>".
struct SubmitRecorder {
    std::mutex mutex;
    std::vector<json> inputs;
    std::vector<std::string> regions;

    Submit submit() {
        return [this](const std::string& region, const json& input) {
            std::lock_guard lock(mutex);
            inputs.push_back(input);
            regions.push_back(region);
            const auto source = input.at("Source").get<std::string>();
            if (source.starts_with("refused@")) {
                throw AwsError("MessageRejected", "Sender identity is not verified", 400);
            }
            if (source.starts_with("broken@")) {
                throw AwsError("InternalFailure", "Cannot write captured MIME", 500);
            }
            return "id-" + std::to_string(inputs.size());
        };
    }
    std::string raw(std::size_t i) {
        std::lock_guard lock(mutex);
        return *models::base64::decode(inputs.at(i).at("RawMessage").at("Data").get<std::string>());
    }
};

// Everything the peer sends until it closes, with "<failed>" after it when the connection
// ended by an error (a reset) rather than its end (the receive timeout only keeps a fault from
// hanging the test).
std::string read_to_end(int fd) {
    timeval timeout{30, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    std::string out;
    char chunk[4096];
    for (;;) {
        const auto n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n < 0) out += "<failed>";
        if (n <= 0) break;
        out.append(chunk, static_cast<std::size_t>(n));
    }
    return out;
}

void write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const auto n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

// A session over one end of a socket pair, the client's bytes written from a thread of their
// own and its sending side then shut; answers the session's whole transcript.
struct Run {
    std::string transcript;
    bool completed = false;
};

Run converse(SubmitRecorder& ses, const std::string& client, std::chrono::nanoseconds limit = 60s) {
    int pair[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    clients::UniqueFd server(pair[0]);
    clients::UniqueFd peer(pair[1]);
    Run run;
    const auto submit = ses.submit();
    std::thread serving([&] {
        SocketChannel channel(
            server.get(),
            std::chrono::steady_clock::now() +
                std::chrono::duration_cast<std::chrono::steady_clock::duration>(limit));
        run.completed = session(channel, "eu-west-1", submit);
        server.reset();
    });
    std::thread writing([&] {
        write_all(peer.get(), client);
        ::shutdown(peer.get(), SHUT_WR);
    });
    run.transcript = read_to_end(peer.get());
    writing.join();
    serving.join();
    return run;
}

const std::string greeting = "220 quoravin capture SMTP\r\n";
const std::string hello = "250-quoravin\r\n250 SIZE 10485760\r\n";
const std::string ok = "250 OK\r\n";
const std::string go_ahead = "354 End with <CRLF>.<CRLF>\r\n";
const std::string not_implemented = "502 Command not implemented\r\n";

std::string line_of(std::size_t length) { return std::string(length - 2, 'x') + "\r\n"; }

// Lines of a message body, `bytes` at least.
std::string body_lines(std::size_t bytes) {
    std::string lines;
    while (lines.size() < bytes) lines += line_of(78);
    return lines;
}

TEST(SmtpSession, AnswersEachCommandAsTheDialogueRequires) {
    const std::string mail = "HELO c\r\nMAIL FROM:<a@example.test>\r\n";
    std::string fifty_one = mail;
    std::string fifty_replies = greeting + hello + ok;
    for (int i = 0; i < 51; ++i)
        fifty_one += "RCPT TO:<r" + std::to_string(i) + "@example.net>\r\n";
    for (int i = 0; i < 50; ++i) fifty_replies += ok;
    struct Row {
        std::string name;
        std::string client;
        std::string replies;
    };
    const std::vector<Row> rows = {
        {"lower-case ehlo with an argument; bare EHLO, QUIT and DATA with a blank",
         "ehlo client.test\r\nEHLO\r\nQUIT \r\nDATA \r\nNOOP\r\n\r\nAUTH PLAIN x\r\nSTARTTLS\r\n",
         greeting + hello + not_implemented + not_implemented + not_implemented + ok +
             not_implemented + not_implemented + not_implemented},
        {"MAIL before HELO, even with a malformed address",
         "MAIL FROM:<not an address\r\nMAIL FROM:<a@example.test>\r\n",
         greeting + "503 HELO required\r\n503 HELO required\r\n"},
        {"the null sender and an empty MAIL argument",
         "HELO c\r\nMAIL FROM:<>\r\nMAIL FROM:   \r\n",
         greeting + hello + "501 Invalid sender\r\n501 Invalid sender\r\n"},
        {"MAIL with ESMTP parameters; RCPT with parameters keeps them in the address",
         "HELO c\r\nMAIL FROM:<a@example.test> SIZE=10 BODY=8BITMIME\r\n"
         "RCPT TO:<r@example.net> NOTIFY=NEVER\r\nRCPT TO:<<r@example.net>>\r\n",
         greeting + hello + ok + "501 Invalid recipient\r\n" + ok},
        {"RCPT without a sender; RCPT ignores the greeting", "RCPT TO:<r@example.net>\r\n",
         greeting + "503 MAIL required\r\n"},
        {"DATA without a recipient, and a second MAIL clearing the recipients",
         mail + "DATA\r\n" + "RCPT TO:<r@example.net>\r\nMAIL FROM:<b@example.test>\r\nDATA\r\n",
         greeting + hello + ok + "503 MAIL and RCPT required\r\n" + ok + ok +
             "503 MAIL and RCPT required\r\n"},
        {"RSET clears the transaction but not the greeting",
         mail + "RCPT TO:<r@example.net>\r\nRSET\r\nDATA\r\nRCPT TO:<r@example.net>\r\n"
                "MAIL FROM:<a@example.test>\r\n",
         greeting + hello + ok + ok + ok + "503 MAIL and RCPT required\r\n" +
             "503 MAIL required\r\n" + ok},
        {"the 51st recipient", fifty_one, fifty_replies + "501 Invalid recipient\r\n"},
        {"QUIT ends the session; what follows is not read", "QUIT\r\nNOOP\r\n",
         greeting + "221 Bye\r\n"},
        {"a command line of 1002 bytes is interpreted", line_of(1002) + "NOOP\r\n",
         greeting + not_implemented + ok},
        {"a command line of 1003 bytes ends the session", line_of(1003) + "NOOP\r\n",
         greeting + "500 Line too long\r\n"},
        {"a longer line without an end ends it too", std::string(5000, 'x'),
         greeting + "500 Line too long\r\n"},
        {"the end of the stream in the data phase submits nothing",
         mail + "RCPT TO:<r@example.net>\r\nDATA\r\nFrom: a@example.test\r\n\r\nhello\r\n",
         greeting + hello + ok + ok + go_ahead},
        {"a data line of 1003 bytes", mail + "RCPT TO:<r@example.net>\r\nDATA\r\n" + line_of(1003),
         greeting + hello + ok + ok + go_ahead + "552 Message too large\r\n"},
    };
    for (const auto& row : rows) {
        SubmitRecorder ses;
        const auto run = converse(ses, row.client);
        EXPECT_EQ(run.transcript, row.replies) << row.name;
        EXPECT_TRUE(run.completed) << row.name;
        EXPECT_TRUE(ses.inputs.empty()) << row.name;
    }
}

TEST(SmtpSession, SubmitsTheMessageAsSendRawEmailAndTakesTheNextOnTheSameConnection) {
    SubmitRecorder ses;
    const auto run = converse(
        ses,
        "EHLO c\r\nMAIL FROM: <a@example.test> SIZE=100\r\nRCPT TO:<r1@example.net>\r\n"
        "RCPT TO: r2@example.net \r\nRCPT TO:<r1@example.net>\r\nDATA\r\n"
        "From: a@example.test\r\nSubject: x\r\n\r\n..stuffed\r\n.\n.. \r\n...\r\nlast\n.\r\n"
        // No new HELO: the greeting stays. Refused, then failed, then accepted.
        "MAIL FROM:<refused@example.test>\r\nRCPT TO:<r@example.net>\r\nDATA\r\nx\r\n.\r\n"
        "MAIL FROM:<broken@example.test>\r\nRCPT TO:<r@example.net>\r\nDATA\r\nx\r\n.\r\n"
        "DATA\r\nMAIL FROM:<a@example.test>\r\nRCPT TO:<r@example.net>\r\nDATA\r\n.\r\n"
        "QUIT\r\n");
    EXPECT_EQ(run.transcript, greeting + hello + ok + ok + ok + ok + go_ahead +
                                  "250 Accepted id-1\r\n" + ok + ok + go_ahead +
                                  "554 Message rejected\r\n" + ok + ok + go_ahead +
                                  "451 Capture failed\r\n" + "503 MAIL and RCPT required\r\n" + ok +
                                  ok + go_ahead + "250 Accepted id-4\r\n221 Bye\r\n");
    ASSERT_EQ(ses.inputs.size(), 4u);
    EXPECT_EQ(ses.inputs[0],
              (json{{"Source", "a@example.test"},
                    {"Destinations", {"r1@example.net", "r2@example.net", "r1@example.net"}},
                    {"RawMessage", ses.inputs[0]["RawMessage"]}}));
    EXPECT_EQ(ses.raw(0),
              "From: a@example.test\r\nSubject: x\r\n\r\n.stuffed\r\n.\n. \r\n..\r\nlast\n");
    EXPECT_EQ(ses.regions[0], "eu-west-1");
    EXPECT_EQ(ses.raw(3), "");
}

TEST(SmtpSession, TakesAMessageOfExactlyTheSizeLimitAndRefusesOneByteMore) {
    // 10485760 bytes: lines of 1000 bytes and one shorter line at the end.
    std::string body;
    while (body.size() + 1000 <= message_limit) body += line_of(1000);
    body += line_of(message_limit - body.size());
    ASSERT_EQ(body.size(), message_limit);
    const std::string start =
        "HELO c\r\nMAIL FROM:<a@example.test>\r\nRCPT TO:<r@example.net>\r\nDATA\r\n";
    for (const bool over : {false, true}) {
        SubmitRecorder ses;
        const auto run = converse(ses, start + body + (over ? "x" : "") + ".\r\n");
        EXPECT_EQ(run.transcript,
                  greeting + hello + ok + ok + go_ahead +
                      (over ? "552 Message too large\r\n" : "250 Accepted id-1\r\n"))
            << over;
        EXPECT_EQ(ses.inputs.size(), over ? 0u : 1u);
        if (!over) {
            EXPECT_EQ(ses.raw(0), body);
        }
    }
}

TEST(SmtpSession, EndsSilentlyWhenItsTimeIsUp) {
    SubmitRecorder ses;
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    clients::UniqueFd server(pair[0]);
    clients::UniqueFd peer(pair[1]);
    const auto submit = ses.submit();
    bool completed = true;
    std::thread serving([&] {
        SocketChannel channel(server.get(), std::chrono::steady_clock::now() + 300ms);
        completed = session(channel, "eu-west-1", submit);
        server.reset();
    });
    // The client sends half a command and then nothing: the session closes without a reply.
    write_all(peer.get(), "HELO c\r\nNOOP");
    EXPECT_EQ(read_to_end(peer.get()), greeting + hello);
    serving.join();
    EXPECT_FALSE(completed);
}

// The wait on the client after a reply counts from before the reply could reach the client,
// not from when the session's thread next comes to wait: the accept loop ranks sessions by it.
TEST(SmtpSession, TheWaitAfterAReplyCountsFromTheReply) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    clients::UniqueFd server(pair[0]);
    clients::UniqueFd peer(pair[1]);
    const auto nanoseconds = [] {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    };
    Presence presence;
    SocketChannel channel(server.get(), std::chrono::steady_clock::now() + 10s, &presence);
    const auto before = nanoseconds();
    ASSERT_TRUE(channel.send("220 r\r\n"));
    char reply[16];
    ASSERT_EQ(::recv(peer.get(), reply, sizeof reply, 0), 7);
    const auto received = nanoseconds();
    // The session's thread comes to wait only later; the client then sends a line.
    std::this_thread::sleep_for(5ms);
    std::thread client([&] {
        std::this_thread::sleep_for(20ms);
        write_all(peer.get(), "N");
    });
    char line[8];
    EXPECT_EQ(channel.receive(line, sizeof line), 1u);
    client.join();
    EXPECT_GE(presence.waiting_since.load(), before);
    EXPECT_LE(presence.waiting_since.load(), received);
}

// Only mail that moves restarts the count of the session's wait on its client: a message SES
// accepts, and inside DATA each `progress_bytes` of it. MAIL, RCPT, DATA, NOOP, RSET,
// HELO/EHLO, unknown commands and refused ones leave it running from the last progress (here the
// greeting), so MAIL and RSET over and over keep no slot.
TEST(SmtpSession, OnlyProgressWithTheMailRestartsTheIdleCount) {
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    clients::UniqueFd server(pair[0]);
    clients::UniqueFd peer(pair[1]);
    SubmitRecorder ses;
    const auto submit = ses.submit();
    Presence presence;
    std::thread serving([&] {
        SocketChannel channel(server.get(), std::chrono::steady_clock::now() + 30s, &presence);
        session(channel, "eu-west-1", submit);
    });
    // The session's count once it waits for the client's next line, after `expected` bytes of
    // replies have come; with no reply to wait for, once the count differs from `before`.
    std::string replies;
    const auto settled = [&](std::size_t expected, std::int64_t before = 0) {
        char chunk[256];
        while (replies.size() < expected) {
            const auto n = ::recv(peer.get(), chunk, sizeof chunk, 0);
            if (n <= 0) return std::int64_t{-1};
            replies.append(chunk, static_cast<std::size_t>(n));
        }
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while ((!presence.blocked || (before != 0 && presence.waiting_since == before)) &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        return presence.blocked ? presence.waiting_since.load() : std::int64_t{-1};
    };
    auto since = settled(greeting.size());
    ASSERT_GT(since, 0);
    struct Row {
        std::string lines;
        std::string replies;
        bool progress;
    };
    const std::vector<Row> rows = {
        {"EHLO c\r\n", hello, false},
        {"NOOP\r\n", ok, false},
        {"RSET\r\n", ok, false},
        {"VRFY a\r\n", not_implemented, false},
        {"HELO c\r\n", hello, false},
        {"RCPT TO:<r@example.net>\r\n", "503 MAIL required\r\n", false},
        {"MAIL FROM:<not an address\r\n", "501 Invalid sender\r\n", false},
        {"DATA\r\n", "503 MAIL and RCPT required\r\n", false},
        {"MAIL FROM:<a@example.test>\r\n", ok, false},
        {"RSET\r\n", ok, false},
        {"MAIL FROM:<a@example.test>\r\n", ok, false},
        {"NOOP\r\n", ok, false},
        {"RCPT TO:<r@example.net>\r\n", ok, false},
        {"RCPT TO:<bad\r\n", "501 Invalid recipient\r\n", false},
        {"DATA\r\n", go_ahead, false},
        {"Subject: s\r\n\r\n" + body_lines(progress_bytes + 1024), "", true},
        {"body\r\n.\r\n", "250 Accepted id-1\r\n", true},
        {"MAIL FROM:<a@example.test>\r\n", ok, false},
        {"NOOP\r\n", ok, false},
    };
    for (const auto& row : rows) {
        write_all(peer.get(), row.lines);
        const auto now =
            settled(replies.size() + row.replies.size(), row.replies.empty() ? since : 0);
        ASSERT_GT(now, 0) << row.lines;
        if (row.progress) {
            EXPECT_GT(now, since) << row.lines;
        } else {
            EXPECT_EQ(now, since) << row.lines;
        }
        since = now;
    }
    ::shutdown(peer.get(), SHUT_WR);
    serving.join();
}

// Over TCP through the accept loop: a refusal that closes the session ends the connection
// cleanly although the client sent more than the session read: the session shuts its side and
// reads the rest away, so that closing does not reset the connection under the reply.
TEST(SmtpSession, ARefusalEndsTheConnectionWithoutAResetWhileTheClientStillSends) {
    SubmitRecorder ses;
    auto listener = clients::net::TcpListener::bind("127.0.0.1:0");
    clients::net::Wakeup stop;
    std::thread serving([&] { serve_smtp(listener, capture_session(ses.submit()), "r", stop); });
    clients::UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(listener.port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    write_all(client.get(), std::string(2000, 'x') + "\r\n" + std::string(30000, 'y'));
    EXPECT_EQ(read_to_end(client.get()), greeting + "500 Line too long\r\n");
    stop.signal();
    serving.join();
}

}  // namespace
}  // namespace quoravin::services::ses::smtp
