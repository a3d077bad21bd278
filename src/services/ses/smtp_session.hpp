// The SMTP capture session: the small command dialogue of one accepted connection, which collects
// a sender, up to 50 recipients and the message bytes, and hands each message to SES as
// SendRawEmail in the session's region. Nothing is relayed; there is no authentication and no
// TLS. A session runs on the connection's own thread and shares nothing but what its `Submit`
// reaches; a `Channel` and a `LineReader` belong to one session.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "services/ses/smtp.hpp"

namespace quoravin::services::ses::smtp {

// A line is read up to this many bytes; a command or data line may hold one byte less.
inline constexpr std::size_t line_limit = 1003;
inline constexpr std::size_t message_limit = 10485760;
inline constexpr std::size_t recipient_limit = 50;
inline constexpr std::size_t read_buffer_size = 8192;
// What a client must send between two replies, at least, to count as making progress.
inline constexpr std::size_t progress_bytes = 65536;
// How long a session may last from its start, whatever it is doing.
inline constexpr std::chrono::seconds session_limit{120};

// The byte stream a session speaks over.
class Channel {
  public:
    virtual ~Channel() = default;
    // Up to `room` bytes into `into` once some are there: their number, 0 at the end of the
    // stream, none after a failure or when the session's time is up.
    virtual std::optional<std::size_t> receive(char* into, std::size_t room) = 0;
    // All of `bytes`, whole; false after a failure (a write taking nothing included) or when the
    // session's time is up.
    virtual bool send(std::string_view bytes) = 0;
    // After a reply that ends the session while the client may still be sending (500, 552): lets
    // that reply reach the client before the connection goes.
    virtual void end_after_refusal() {}
    // The client made progress with its mail: SES accepted a message of it. Nothing else is
    // (MAIL, RCPT, DATA, NOOP, RSET, HELO/EHLO, unknown commands), so a session that keeps
    // talking without sending mail stays idle from its greeting or its last accepted message.
    virtual void progressed() {}
};

// A connected socket until `deadline`: every wait polls with what is left of the time, writes
// never raise SIGPIPE, and `end_after_refusal` shuts the sending side and reads away at most
// 64 KiB of what the client still sends, for at most a second, so that closing does not reset
// the connection before the refusal is read. When `presence` is given, each wait on the client
// is marked in it for the accept loop to see, counted from the session's first reply or its
// first reply since the client's last progress (from the moment before its bytes went out), or
// from the first wait since `progress_bytes` were last taken from the client between two replies
// (the least a message being sent must move): replies that follow no progress leave the count
// running. Does not own the socket.
class SocketChannel final : public Channel {
  public:
    SocketChannel(int fd, std::chrono::steady_clock::time_point deadline,
                  Presence* presence = nullptr)
        : fd_(fd), deadline_(deadline), presence_(presence) {}

    std::optional<std::size_t> receive(char* into, std::size_t room) override;
    bool send(std::string_view bytes) override;
    void end_after_refusal() override;
    void progressed() override;

  private:
    // Waits until the socket is ready for `events`, at most until `until`; false when it is not.
    bool wait(short events, std::chrono::steady_clock::time_point until) const;

    void progress();

    int fd_;
    std::chrono::steady_clock::time_point deadline_;
    Presence* presence_;
    std::size_t taken_ = 0;  // bytes received since the last progress
    bool restart_ = true;    // the next reply restarts the wait's count
};

// Reads lines through a buffer of 8192 bytes.
class LineReader {
  public:
    explicit LineReader(Channel& channel) : channel_(channel) {}

    // Clears `line` and reads one line into it: the bytes up to and including the first LF,
    // cut at `line_limit` bytes (the rest stays unread), or what came before the end of the
    // stream. The line keeps its own ending (CR LF, LF or none). Answers its length (0 at the
    // end of the stream), or none after a failure of the channel.
    std::optional<std::size_t> bounded_line(std::string& line);

  private:
    Channel& channel_;
    std::array<char, read_buffer_size> buffer_{};
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
};

// Takes one message to SES: the input of SendRawEmail ({"Source", "Destinations",
// "RawMessage": {"Data"}}) in `region`; answers the MessageId, or throws AwsError.
using Submit = std::function<std::string(const std::string& region, const nlohmann::json& input)>;

// The dialogue over `channel` to its end, every message going through `submit`: true when it
// ended by QUIT, by the end of the stream or after a refusal that closes it (500, 552); false
// when the channel failed or the time ran out.
bool session(Channel& channel, const std::string& region, const Submit& submit);

// The accept loop's session: `session` over the accepted socket under `limit` from its start,
// its waits marked in the loop's presence.
Session capture_session(Submit submit, std::chrono::nanoseconds limit = session_limit);

}  // namespace quoravin::services::ses::smtp
