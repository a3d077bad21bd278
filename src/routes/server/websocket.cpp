/*
 * Checks a request's headers for a WebSocket upgrade and, once the 101 reply is taken over, runs
 * the server side of the socket. `upgrade_of` yields an `Upgrade`, whose `accept` packs the key
 * and the session into a `SocketTakeover`. Its `run` puts a `BeastSocket` on the transport, lets
 * Beast write the handshake, then calls the session. Incoming bytes pass from the transport into
 * the inbox of `Wire`, which hands them to Beast one frame at a time, so `wait` can tell from the
 * inbox whether a further frame is in.
 */
#include "routes/server/websocket.hpp"

#include <poll.h>
#include <sys/uio.h>

#include <algorithm>
#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <cerrno>
#include <vector>

#include "clients/net/transport.hpp"
#include "models/base64.hpp"
#include "models/digest.hpp"
#include "routes/server/socket_stream.hpp"
#include "routes/server/wire.hpp"

namespace quoravin::routes::server::websocket {

namespace {

namespace beast = boost::beast;
namespace http = boost::beast::http;
namespace ws = boost::beast::websocket;
using boost::system::error_code;
using clients::net::Transport;
using Clock = std::chrono::steady_clock;

// Matches one item of a comma-separated header value without regard to case. Just the item is
// lowered, so `token` must come in lower case: "keep-alive, Upgrade" gives "keep-alive", then
// "upgrade", which matches.
bool token_listed(std::string_view value, std::string_view token) {
    std::size_t start = 0;
    while (start <= value.size()) {
        auto comma = value.find(',', start);
        if (comma == std::string_view::npos) comma = value.size();
        auto item = models::request::trim_space(value.substr(start, comma - start));
        if (models::request::ascii_lower(item) == token) return true;
        start = comma + 1;
    }
    return false;
}

// The length of the frame at the front of `bytes` (head and payload), or nothing while its head
// is incomplete.
std::optional<std::uint64_t> frame_length(std::string_view bytes) {
    // Two bytes hold the opcode, the mask bit and the short length. The mask key is counted in the
    // result but need not have arrived: 82 FE 01 00 gives a head of 2 + 4 + 2 = 8 and a payload of
    // 256, so 264.
    if (bytes.size() < 2) return std::nullopt;
    const auto second = static_cast<unsigned char>(bytes[1]);
    std::uint64_t head = 2 + ((second & 0x80) != 0 ? 4 : 0);
    std::uint64_t payload = second & 0x7f;
    // Short lengths 126 and 127 are markers: the real length follows in two or eight bytes, most
    // significant first.
    std::size_t extended = payload == 126 ? 2 : payload == 127 ? 8 : 0;
    if (bytes.size() < 2 + extended) return std::nullopt;
    if (extended != 0) {
        payload = 0;
        for (std::size_t i = 0; i < extended; ++i) {
            payload = (payload << 8) | static_cast<unsigned char>(bytes[2 + i]);
        }
        head += extended;
    }
    // A length past any real frame is handed on as it comes; Beast refuses it.
    if (payload > (std::uint64_t{1} << 62)) return head;
    // The bound above keeps this sum from overflowing 64 bits.
    return head + payload;
}

// The byte stream under the socket, in the shape Beast's synchronous operations expect. Bytes
// are handed to Beast no further than the end of the frame it is reading, so that Beast never
// holds the start of the next frame and `complete_frame` sees every frame still to be read.
class Wire {
  public:
    using executor_type = boost::asio::io_context::executor_type;

    // `buffered` holds what was read past the request head. It goes in front of anything the
    // transport still delivers, so the first frame may start there.
    Wire(Transport& transport, std::string buffered)
        : transport_(transport), writer_(transport, io_limit), inbox_(std::move(buffered)) {}

    // Beast's stream keeps an executor for its asynchronous operations, which never run here.
    executor_type get_executor() {
        static boost::asio::io_context unused;
        return unused.get_executor();
    }

    // Everything read here is taken as WebSocket frames, so no HTTP head may come through it. It
    // returns as soon as it has some bytes, which may be fewer than the buffers hold.
    template <class Buffers>
    std::size_t read_some(const Buffers& buffers, error_code& ec) {
        ec = {};
        const auto wanted = boost::asio::buffer_size(buffers);
        if (wanted == 0) return 0;
        // Zero means Beast stands at a frame boundary. With frames of 9 and 7 bytes in the inbox,
        // a large read gets 9 bytes and leaves the 7 where `readable` can count them.
        if (frame_left_ == 0) {
            // The head of the next frame, whole, before any of it is handed on.
            std::optional<std::uint64_t> length;
            while (!(length = frame_length(unread()))) {
                if (!fill(ec)) return 0;
            }
            frame_left_ = *length;
        }
        // Inside a frame the inbox may have run dry, since a frame can be handed on in parts as it
        // arrives.
        while (unread().empty()) {
            if (!fill(ec)) return 0;
        }
        const auto n = static_cast<std::size_t>(
            std::min<std::uint64_t>({wanted, frame_left_, unread().size()}));
        boost::asio::buffer_copy(buffers, boost::asio::buffer(unread().data(), n));
        consumed_ += n;
        frame_left_ -= n;
        // The inbox is emptied once all of it is handed on; until then `consumed_` marks the used
        // front, which saves moving the rest on each read.
        if (consumed_ == inbox_.size()) {
            inbox_.clear();
            consumed_ = 0;
        }
        return n;
    }

    template <class Buffers>
    std::size_t read_some(const Buffers& buffers) {
        return or_throw([&](error_code& ec) { return read_some(buffers, ec); });
    }

    template <class Buffers>
    std::size_t write_some(const Buffers& buffers) {
        return or_throw([&](error_code& ec) { return write_some(buffers, ec); });
    }

    // Reports either the full total or a failure. After a failure some of the bytes may already be
    // on the wire, so the stream cannot be written to again.
    template <class Buffers>
    std::size_t write_some(const Buffers& buffers, error_code& ec) {
        ec = {};
        std::vector<iovec> pieces;
        std::size_t total = 0;
        for (auto it = boost::asio::buffer_sequence_begin(buffers);
             it != boost::asio::buffer_sequence_end(buffers); ++it) {
            boost::asio::const_buffer piece(*it);
            if (piece.size() == 0) continue;
            pieces.push_back({const_cast<void*>(piece.data()), piece.size()});
            total += piece.size();
        }
        if (!write_all(pieces.data(), static_cast<int>(pieces.size()))) {
            ec = boost::asio::error::broken_pipe;
            return 0;
        }
        return total;
    }

    // The pieces are advanced in place as bytes go out, so the caller's array does not describe
    // the data afterwards.
    bool write_all(iovec* pieces, int count) { return writer_.write_all(pieces, count); }

    // Takes in what the transport holds without waiting. False once the stream has ended or
    // failed (a read then reports it).
    bool take_available() {
        // Reads on until the transport would block. Bytes that came before an end stay in the
        // inbox and can still be read.
        for (;;) {
            char chunk[16 * 1024];
            auto io = transport_.read(chunk, sizeof chunk);
            switch (io.state) {
                case Transport::Io::State::done:
                    if (io.bytes == 0) return true;
                    inbox_.append(chunk, io.bytes);
                    continue;
                case Transport::Io::State::want_read:
                case Transport::Io::State::want_write:
                    return true;
                case Transport::Io::State::eof:
                case Transport::Io::State::failed:
                    ended_ = true;
                    return false;
            }
        }
    }

    // True when a read can go on without waiting: a whole frame is in, Beast is inside one, or
    // the stream has ended.
    bool readable() const {
        // The end counts as readable so that a session gets to call `receive`, which reports it.
        if (ended_ || frame_left_ > 0) return true;
        auto length = frame_length(unread());
        // For a length past the bound `frame_length` gives the head alone, so such a frame is
        // readable at once and Beast can refuse it without its payload.
        return length && *length <= unread().size();
    }

    int fd() const { return transport_.fd(); }
    bool transport_pending() const { return transport_.pending(); }
    void finish() { transport_.finish(); }

  private:
    std::string_view unread() const {
        return std::string_view(inbox_).substr(consumed_);
    }

    // Waits for more bytes (at most io_limit once a frame has begun) and appends them.
    bool fill(error_code& ec) {
        for (;;) {
            // Progress is judged by the inbox growing. The transport is tried before the wait
            // because it may hold bytes that the descriptor no longer shows.
            const auto before = inbox_.size();
            if (!take_available()) {
                // Bytes that arrived together with the end are delivered first; the next call adds
                // nothing and reports the end. A failed transport is reported as an end too.
                if (inbox_.size() > before) return true;
                ec = boost::asio::error::eof;
                return false;
            }
            if (inbox_.size() > before) return true;
            if (!wait_ready(transport_.fd(), POLLIN, io_limit)) {
                ec = boost::asio::error::timed_out;
                return false;
            }
        }
    }

    Transport& transport_;
    SocketStream writer_;  // writes, each wait bounded by io_limit
    std::string inbox_;
    // Bytes at the front of `inbox_` already handed to Beast.
    std::size_t consumed_ = 0;
    // Bytes of the current frame that Beast has yet to take; zero between frames.
    std::uint64_t frame_left_ = 0;
    bool ended_ = false;
};

// Beast closes the stream under a socket through this.
void teardown(beast::role_type, Wire& wire, error_code& ec) {
    // Beast finds this function by its argument type, so it must stay in the namespace of `Wire`.
    wire.finish();
    ec = {};
}

// Wraps Beast's synchronous stream. Once `done_` is set, by a failure, the peer's close or our
// own, sends are refused and `receive` returns `ended` without touching the stream.
class BeastSocket final : public WebSocket {
  public:
    BeastSocket(Transport& transport, std::string buffered)
        : stream_(transport, std::move(buffered)) {
        // Beast answers a longer message with Close 1009 and fails the read, which `receive` turns
        // into `ended`.
        stream_.read_message_max(message_limit);
        // Each send goes out as one frame, whatever its size.
        stream_.auto_fragment(false);
        stream_.binary(true);
        stream_.set_option(ws::stream_base::decorator(
            [](ws::response_type& response) { response.erase(http::field::server); }));
    }

    bool accept(const std::string& key) {
        // The request as the upgrade read it; Beast asks for a host too, which it only needs to
        // see.
        http::request<http::empty_body> request{http::verb::get, "/", 11};
        // `upgrade_of` has already checked the real headers, so fixed values stand in for them
        // here; the key alone comes from the client.
        request.set(http::field::host, "localhost");
        request.set(http::field::upgrade, "websocket");
        request.set(http::field::connection, "upgrade");
        request.set(http::field::sec_websocket_key, key);
        request.set(http::field::sec_websocket_version, "13");
        error_code ec;
        // Given a request, Beast reads nothing and just writes its reply, so the first read
        // through `Wire` starts at a frame.
        stream_.accept(request, ec);
        return !ec;
    }

    Readiness wait(int other) override {
        auto& wire = stream_.next_layer();
        for (;;) {
            Readiness ready;
            // Bytes held inside the transport do not make the descriptor readable; without this
            // step the poll below could sleep on a frame that has already arrived.
            if (wire.transport_pending()) wire.take_available();
            ready.socket = wire.readable();
            pollfd fds[2] = {{wire.fd(), POLLIN, 0}, {other, POLLIN, 0}};
            // With a frame at hand the poll does not block, but still runs so that `other` is
            // reported in the same call. A negative `other` is ignored by poll.
            const int timeout = ready.socket ? 0 : -1;
            int n = ::poll(fds, 2, timeout);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                ready.socket = true;  // the read reports the failure
                return ready;
            }
            ready.other = (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
            if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                // Part of a frame leaves `socket` false and the loop waits on, so a slow frame
                // does not keep the session from noticing `other`.
                wire.take_available();
                ready.socket = wire.readable();
            }
            if (ready.socket || ready.other) return ready;
        }
    }

    Message receive() override {
        Message message;
        if (done_) return message;
        beast::flat_buffer buffer;
        error_code ec;
        stream_.read(buffer, ec);
        if (ec) {
            // An orderly close and a failure both end here; the caller sees `ended` for either.
            done_ = true;
            return message;
        }
        message.kind = stream_.got_text() ? Message::Kind::text : Message::Kind::binary;
        message.data = beast::buffers_to_string(buffer.data());
        return message;
    }

    bool send_binary(std::string_view bytes) override {
        if (done_) return false;
        error_code ec;
        stream_.write(boost::asio::buffer(bytes.data(), bytes.size()), ec);
        // A failed write may have left half a frame on the wire, after which nothing more can be
        // sent that the peer could parse.
        if (ec) done_ = true;
        return !ec;
    }

    void close(std::uint16_t code, std::string_view reason) override {
        if (done_) return;
        // Set before the write, so a second close sends nothing; the outcome of the write is not
        // reported.
        done_ = true;
        // Written directly: Beast's own close would wait for the peer's answer.
        reason = reason.substr(0, 123);
        std::string frame;
        // 0x88 is a final frame with opcode 8. The next byte has no mask bit, as a server sends
        // unmasked, and its length is at most 2 + 123 = 125, the most a control frame may carry.
        // The code goes high byte first: 1011 becomes 03 F3.
        frame.push_back(static_cast<char>(0x88));
        frame.push_back(static_cast<char>(2 + reason.size()));
        frame.push_back(static_cast<char>(code >> 8));
        frame.push_back(static_cast<char>(code & 0xff));
        frame.append(reason);
        iovec piece{frame.data(), frame.size()};
        stream_.next_layer().write_all(&piece, 1);
    }

  private:
    ws::stream<Wire> stream_;
    bool done_ = false;
};

// Keeps the key and the session until the connection is handed over. It serves one run, since the
// session is moved out.
class SocketTakeover final : public models::request::Takeover {
  public:
    SocketTakeover(std::string key, Session session)
        : key_(std::move(key)), session_(std::move(session)) {}

    void run(Transport& transport, std::string buffered) override {
        auto session = std::move(session_);
        BeastSocket socket(transport, std::move(buffered));
        // When the handshake fails the session is dropped without being called.
        if (!socket.accept(key_)) return;
        // The socket lives just for this call, so the session must not keep the reference. No
        // Close frame is sent on return; a session that wants one calls `close` itself.
        session(socket);
    }

  private:
    std::string key_;
    Session session_;
};

// Sixteen bytes encode to 22 characters and two of padding. The length test alone would let
// through 24 characters without padding, which decode to 18 bytes.
bool valid_key(std::string_view key) {
    if (key.size() != 24) return false;
    auto decoded = models::base64::decode(key);
    return decoded && decoded->size() == 16;
}

}  // namespace

// Hashes the key as text, not its decoded bytes, joined to the GUID fixed by the WebSocket
// standard.
std::string accept_value(std::string_view key) {
    std::string text(key);
    text += "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";
    return models::base64::encode(models::digest::of(models::digest::Algorithm::sha1, text));
}

AwsResponse Upgrade::accept(Session session) const {
    AwsResponse response(101, "", Body());
    response.headers = {{"upgrade", "websocket"},
                        {"connection", "upgrade"},
                        {"sec-websocket-accept", accept_value(key_)}};
    // The takeover has its own copy of the key, so the reply may outlive this `Upgrade`.
    response.takeover = std::make_shared<SocketTakeover>(key_, std::move(session));
    return response;
}

UpgradeRequest upgrade_of(const std::map<std::string, std::string, std::less<>>& headers,
                          std::string_view method) {
    // A missing header reads as empty, which fails each of the checks below.
    auto header = [&](std::string_view name) -> std::string_view {
        auto it = headers.find(name);
        return it == headers.end() ? std::string_view() : std::string_view(it->second);
    };
    UpgradeRequest result;
    // Tested first, so that a plain request is told no upgrade was asked for, whatever its method.
    if (!token_listed(header("upgrade"), "websocket") ||
        !token_listed(header("connection"), "upgrade")) {
        result.reason = "no WebSocket upgrade requested";
        return result;
    }
    if (method != "GET") {
        result.reason = "a WebSocket upgrade needs GET";
        return result;
    }
    if (models::request::trim_space(header("sec-websocket-version")) != "13") {
        result.reason = "unsupported WebSocket version";
        return result;
    }
    // The trimmed text is what is checked and kept, because the accept value depends on each
    // character of it.
    const auto key = models::request::trim_space(header("sec-websocket-key"));
    if (!valid_key(key)) {
        result.reason = "invalid WebSocket key";
        return result;
    }
    result.upgrade.emplace(std::string(key));
    return result;
}

}  // namespace quoravin::routes::server::websocket
