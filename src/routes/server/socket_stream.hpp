// SocketStream: a blocking byte stream over one connection's transport, in the shape Beast's
// synchronous reads expect, with a time limit on every wait. Owned by the thread that serves the
// connection; only shutting the socket down may come from another thread.
#pragma once

#include <poll.h>
#include <sys/uio.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/system/error_code.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string_view>

#include "clients/net/transport.hpp"
#include "routes/server/flow_meter.hpp"
#include "routes/server/wire.hpp"

namespace quoravin::routes::server {

// The bytes `operation` moved (a stream call that reports its failure in the error_code it is
// handed), or that failure thrown as boost::system::system_error: the throwing overloads of the
// stream shape Beast's synchronous operations expect.
template <class Operation>
std::size_t or_throw(Operation&& operation) {
    boost::system::error_code ec;
    const std::size_t n = operation(ec);
    if (ec) throw boost::system::system_error(ec);
    return n;
}

// A blocking byte stream over a connection's transport, with a time limit on every wait, in the
// shape Beast's synchronous reads expect; reads also end at the read deadline when one is set.
// Shutting the socket down from another thread wakes a waiting reader or writer at once. Every
// wait on the peer is counted by the watching meter, whose deadline is published for the
// server's accept thread.
class SocketStream {
  public:
    using Clock = std::chrono::steady_clock;
    using Transport = clients::net::Transport;
    using error_code = boost::system::error_code;

    SocketStream(Transport& transport, std::chrono::milliseconds timeout)
        : transport_(transport), timeout_(timeout) {}

    void read_deadline(std::optional<Clock::time_point> deadline) { deadline_ = deadline; }
    // Counts the waits from now on in `meter` and publishes their deadlines in `mark` (both
    // null: none); both outlive their watch.
    void watch(FlowMeter* meter, FlowMark* mark) {
        meter_ = meter;
        mark_ = mark;
    }

    template <class Buffers>
    std::size_t read_some(const Buffers& buffers, error_code& ec) {
        ec = {};
        for (auto it = boost::asio::buffer_sequence_begin(buffers); it != boost::asio::buffer_sequence_end(buffers);
             ++it) {
            boost::asio::mutable_buffer b(*it);
            if (b.size() == 0) continue;
            return read_into(b.data(), b.size(), ec);
        }
        return 0;
    }

    template <class Buffers>
    std::size_t read_some(const Buffers& buffers) {
        return or_throw([&](error_code& ec) { return read_some(buffers, ec); });
    }

    std::size_t read_into(void* data, std::size_t size, error_code& ec) {
        for (;;) {
            auto io = transport_.read(data, size);
            switch (io.state) {
                case Transport::Io::State::done:
                    moved(io.bytes);
                    return io.bytes;
                case Transport::Io::State::eof:
                    moved(0);
                    ec = boost::asio::error::eof;
                    return 0;
                case Transport::Io::State::failed:
                    moved(0);
                    ec = boost::asio::error::connection_reset;
                    return 0;
                case Transport::Io::State::want_read:
                case Transport::Io::State::want_write: {
                    waiting();
                    auto wait = deadline_ ? until(*deadline_, timeout_) : timeout_;
                    if (wait.count() == 0 ||
                        !wait_ready(transport_.fd(),
                                    io.state == Transport::Io::State::want_read ? POLLIN : POLLOUT,
                                    wait)) {
                        moved(0);
                        ec = boost::asio::error::timed_out;
                        return 0;
                    }
                }
            }
        }
    }

    // Writes every byte of the pieces, or fails. With a `floor`, a peer that takes them slower
    // than it allows fails the write too.
    bool write_all(iovec* pieces, int count, FlowMeter* floor = nullptr) {
        while (count > 0) {
            if (pieces->iov_len == 0) {
                ++pieces;
                --count;
                continue;
            }
            auto io = transport_.write(pieces, count);
            if (io.state == Transport::Io::State::want_read ||
                io.state == Transport::Io::State::want_write) {
                waiting();
                auto wait = timeout_;
                if (floor != nullptr) wait = until(floor->waiting(Clock::now()), timeout_);
                const bool ready =
                    wait.count() > 0 &&
                    wait_ready(transport_.fd(),
                               io.state == Transport::Io::State::want_read ? POLLIN : POLLOUT,
                               wait);
                if (!ready) {
                    moved(0);
                    if (floor != nullptr) floor->moved(Clock::now(), 0);
                    return false;
                }
                continue;
            }
            if (io.state != Transport::Io::State::done) {
                moved(0);
                return false;
            }
            moved(io.bytes);
            if (floor != nullptr) floor->moved(Clock::now(), io.bytes);
            auto left = io.bytes;
            while (count > 0 && left >= pieces->iov_len) {
                left -= pieces->iov_len;
                ++pieces;
                --count;
            }
            if (count > 0) {
                pieces->iov_base = static_cast<char*>(pieces->iov_base) + left;
                pieces->iov_len -= left;
            }
        }
        return true;
    }

    bool write_all(std::string_view bytes, FlowMeter* floor = nullptr) {
        iovec piece{const_cast<char*>(bytes.data()), bytes.size()};
        return write_all(&piece, 1, floor);
    }

  private:
    void waiting() {
        if (meter_ != nullptr) mark_->set(meter_->waiting(Clock::now()));
    }
    void moved(std::size_t bytes) {
        if (meter_ == nullptr) return;
        meter_->moved(Clock::now(), bytes);
        mark_->clear();
    }

    Transport& transport_;
    std::chrono::milliseconds timeout_;
    std::optional<Clock::time_point> deadline_;
    FlowMeter* meter_ = nullptr;
    FlowMark* mark_ = nullptr;
};

}  // namespace quoravin::routes::server
