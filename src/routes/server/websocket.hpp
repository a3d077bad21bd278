// WebSocket connections: reading the upgrade a request asks for, and the server side of one
// socket once the connection has switched protocols. The socket speaks through Beast on the
// connection's own thread; nothing here names the library, so routes stay free of it. A socket
// belongs to the one session that serves it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "models/request.hpp"

namespace quoravin::routes::server::websocket {

// Messages past this size end the socket with Close 1009.
inline constexpr std::size_t message_limit = 1 << 20;
// How long a write, or the rest of a frame once it has begun, may make no progress.
inline constexpr std::chrono::milliseconds io_limit{60'000};

class WebSocket {
  public:
    struct Message {
        enum class Kind { binary, text, ended };
        Kind kind = Kind::ended;
        std::string data;
    };
    struct Readiness {
        bool socket = false;  // a frame, or the end of the stream, can be read without waiting
        bool other = false;   // the other descriptor is readable (or hung up)
    };

    virtual ~WebSocket() = default;

    // Waits, without a time limit, until the socket or the descriptor `other` is ready.
    virtual Readiness wait(int other) = 0;
    // The next whole data message, answering pings on the way; `ended` once the peer closed
    // (its Close answered), the socket failed, or a message broke the protocol or the size
    // bound (the socket then sent its own Close).
    virtual Message receive() = 0;
    // Sends one binary message; false when the socket cannot take it.
    virtual bool send_binary(std::string_view bytes) = 0;
    // Sends a Close frame with `code` and `reason` (at most 123 bytes are sent) and waits for
    // nothing; the socket is done afterwards.
    virtual void close(std::uint16_t code, std::string_view reason) = 0;
};

using Session = std::function<void(WebSocket& socket)>;

// A request that asks to switch to a WebSocket, with the key its reply must answer.
class Upgrade {
  public:
    explicit Upgrade(std::string key) : key_(std::move(key)) {}
    // The reply that switches the connection (status 101, the accepting headers) and then runs
    // `session` on the socket on the connection's thread; the connection closes when it returns.
    // A reply that is never sent drops the session unrun.
    AwsResponse accept(Session session) const;
    const std::string& key() const { return key_; }

  private:
    std::string key_;
};

// What the request's headers (lower-case names) allow: the upgrade, or why there is none (no
// upgrade asked for, or headers that cannot be accepted).
struct UpgradeRequest {
    std::optional<Upgrade> upgrade;
    std::string reason;
};
UpgradeRequest upgrade_of(const std::map<std::string, std::string, std::less<>>& headers,
                          std::string_view method);

// The "Sec-WebSocket-Accept" value for a key.
std::string accept_value(std::string_view key);

}  // namespace quoravin::routes::server::websocket
