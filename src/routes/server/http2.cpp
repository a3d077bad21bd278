#include "routes/server/http2.hpp"

#include <nghttp2/nghttp2.h>
#include <poll.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "models/aws/text.hpp"
#include "routes/server/flow_meter.hpp"
#include "routes/server/wire.hpp"
#include "services/background/elastic_pool.hpp"

namespace quoravin::routes::server {

namespace {

using Clock = std::chrono::steady_clock;

// Request bodies not yet read by their workers are bounded by these flow-control windows.
constexpr std::int32_t stream_window = 1 << 20;
constexpr std::int32_t connection_window = 16 << 20;
// Bytes of a streamed reply body that wait for the connection thread; past it the worker that
// produces them waits.
constexpr std::size_t reply_backlog = 128 * 1024;
constexpr std::size_t reply_piece = 64 * 1024;

// Response headers HTTP/2 forbids, or that the server writes itself.
bool connection_header(std::string_view name) {
    return name == "connection" || name == "transfer-encoding" || name == "keep-alive" ||
           name == "upgrade" || name == "proxy-connection" || name == "content-length" ||
           name == "date" || name == "te";
}

// One request and its reply. The request head is filled by the connection thread before the
// stream is handed to a worker; the body fields are shared and guarded by the mailbox's mutex;
// the reply fields belong to the connection thread.
struct Stream {
    std::int32_t id = 0;
    HttpRequest request;
    std::string authority;
    bool has_host = false;
    std::size_t header_bytes = 0;
    bool oversized = false;
    Clock::time_point head_began = Clock::now();
    bool started = false;  // the header block is complete

    // Guarded by Mailbox::mutex.
    std::string body;
    std::size_t body_offset = 0;
    bool body_ended = false;
    bool gone = false;      // reset, or the connection ended
    bool answered = false;  // the reply was handed to the session
    // A streamed reply body: what its worker produced and the connection has not taken yet.
    std::string out;
    std::size_t out_offset = 0;
    bool out_ended = false;   // every byte is in `out`
    bool out_failed = false;  // the body broke off; the stream is reset

    // Connection thread only.
    HttpResponse response;
    bool streamed_body = false;  // the body comes through `out`
    std::size_t sent = 0;
    std::vector<std::string> header_storage;
};

struct Reply {
    std::int32_t stream_id;
    HttpResponse response;
    bool streamed = false;  // the body follows through the stream's `out`
};

// What workers hand back to the connection thread, and the wake-up that tells it so.
struct Mailbox {
    std::mutex mutex;
    std::condition_variable changed;  // body data arrived, the stream went or a worker ended
    std::vector<Reply> replies;       // guarded by mutex
    std::vector<std::pair<std::int32_t, std::size_t>> consumed;  // guarded by mutex
    std::vector<std::int32_t> resumed;  // guarded by mutex; streams whose reply body moved on
    std::size_t running = 0;  // guarded by mutex; workers still inside the router
    bool closed = false;      // guarded by mutex; nothing is posted once set
    int wake_fd = -1;         // valid while !closed

    void post_locked() {
        std::uint64_t one = 1;
        [[maybe_unused]] auto n = ::write(wake_fd, &one, sizeof one);
    }
};

// A stream's request body as its worker reads it.
class StreamBody final : public RequestBody {
  public:
    StreamBody(std::shared_ptr<Mailbox> mailbox, std::shared_ptr<Stream> stream,
               std::chrono::milliseconds timeout, BodyPace pace)
        : mailbox_(std::move(mailbox)), stream_(std::move(stream)), timeout_(timeout), pace_(pace) {
        if (auto length = stream_->request.header("content-length")) {
            std::uint64_t value = 0;
            auto [end, ec] =
                std::from_chars(length->data(), length->data() + length->size(), value);
            if (ec == std::errc() && end == length->data() + length->size()) declared_ = value;
        }
    }

    std::string read_all(std::uint64_t limit) override { return read_whole(*this, limit); }

    std::size_t read_some(char* data, std::size_t size) override {
        if (size == 0) return 0;
        auto& s = *stream_;
        auto deadline = pace_.deadline(received_);
        if (floor_) deadline = std::min(deadline, floor_->waiting(Clock::now()));
        std::unique_lock lock(mailbox_->mutex);
        bool ready = mailbox_->changed.wait_for(
            lock, until(deadline, timeout_),
            [&] { return s.body_offset < s.body.size() || s.body_ended || s.gone; });
        if (s.body_offset < s.body.size()) {
            auto n = std::min(size, s.body.size() - s.body_offset);
            if (floor_) floor_->moved(Clock::now(), n);
            received_ += n;
            std::memcpy(data, s.body.data() + s.body_offset, n);
            s.body_offset += n;
            if (s.body_offset == s.body.size()) {
                s.body.clear();
                s.body_offset = 0;
            }
            if (!mailbox_->closed) {
                mailbox_->consumed.emplace_back(s.id, n);
                mailbox_->post_locked();
            }
            return n;
        }
        if (floor_) floor_->moved(Clock::now(), 0);
        if (s.body_ended) return 0;
        if (!ready) {
            if (floor_ && floor_->behind(Clock::now())) throw models::body_stream::BelowFloor();
            throw BodyError(BodyError::Kind::timed_out, "Request body too slow");
        }
        throw BodyError(BodyError::Kind::broken, "Request body unreadable: stream reset");
    }

    void hold_to(const models::body_stream::FlowFloor& floor) override { floor_.emplace(floor); }

    std::optional<std::uint64_t> declared_length() const override { return declared_; }

    bool finished() const override {
        std::lock_guard lock(mailbox_->mutex);
        return stream_->body_ended && stream_->body_offset == stream_->body.size();
    }

  private:
    std::shared_ptr<Mailbox> mailbox_;
    std::shared_ptr<Stream> stream_;
    std::chrono::milliseconds timeout_;
    BodyPace pace_;
    std::optional<FlowMeter> floor_;
    std::uint64_t received_ = 0;
    std::optional<std::uint64_t> declared_;
};

HttpResponse status_reply(std::uint16_t status) {
    HttpResponse reply;
    reply.status = status;
    return reply;
}

// Whether a reply to `request` carries its body: not for HEAD, 1xx, 204 and 304.
bool carries_body(const HttpRequest& request, const HttpResponse& response) {
    const auto status = response.status;
    return request.method != "HEAD" && status >= 200 && status != 204 && status != 304 &&
           !response.severed;
}

// Moves a streamed reply body from its source to the connection thread, at most
// `reply_backlog` bytes ahead of it. Stops when the stream or the connection goes; a source
// that fails or ends early, or a connection that takes nothing for `timeout` (or takes it below
// the source's floor), resets the stream.
void pump_reply(Mailbox& mailbox, Stream& stream, models::body_stream::BodySource& source,
                std::uint64_t length, std::chrono::milliseconds timeout) {
    std::optional<FlowMeter> floor;
    if (auto wanted = source.floor()) floor.emplace(*wanted);
    std::vector<char> piece(reply_piece);
    std::uint64_t sent = 0;
    bool complete = true;
    while (sent < length) {
        std::size_t n = 0;
        try {
            n = source.read(piece.data(), static_cast<std::size_t>(
                                              std::min<std::uint64_t>(piece.size(), length - sent)));
        } catch (const std::exception& error) {
            spdlog::warn("streamed reply body failed after {} of {} bytes: {}", sent, length,
                         error.what());
        }
        if (n == 0) {
            complete = false;
            break;
        }
        auto deadline = Clock::now() + timeout;
        if (floor) deadline = std::min(deadline, floor->waiting(Clock::now()));
        std::unique_lock lock(mailbox.mutex);
        const bool room = mailbox.changed.wait_until(lock, deadline, [&] {
            return stream.gone || mailbox.closed ||
                   stream.out.size() - stream.out_offset < reply_backlog;
        });
        if (floor) floor->moved(Clock::now(), room ? n : 0);
        if (stream.gone || mailbox.closed) return;
        if (!room) {
            complete = false;
            break;
        }
        if (stream.out_offset > 0) {
            stream.out.erase(0, stream.out_offset);
            stream.out_offset = 0;
        }
        stream.out.append(piece.data(), n);
        sent += n;
        mailbox.resumed.push_back(stream.id);
        mailbox.post_locked();
    }
    std::lock_guard lock(mailbox.mutex);
    if (stream.gone || mailbox.closed) return;
    if (complete) {
        stream.out_ended = true;
    } else {
        stream.out_failed = true;
    }
    mailbox.resumed.push_back(stream.id);
    mailbox.post_locked();
}

class Connection {
  public:
    Connection(Transport& transport, const PeerAddress& peer, const Http2Context& context)
        : transport_(transport),
          peer_(peer),
          context_(context),
          mailbox_(std::make_shared<Mailbox>()) {
        mailbox_->wake_fd = context.wake_fd;
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    ~Connection() {
        {
            std::unique_lock lock(mailbox_->mutex);
            mailbox_->closed = true;
            for (auto& [id, stream] : streams_) stream->gone = true;
            mailbox_->changed.notify_all();
            // Workers still run the router for this connection's streams: the connection ends
            // after them, as an HTTP/1.1 connection ends after its request, so that the server's
            // stop never returns while a handler is still running.
            mailbox_->changed.wait(lock, [&] { return mailbox_->running == 0; });
        }
        if (session_ != nullptr) nghttp2_session_del(session_);
    }

    void run(std::string_view received);

  private:
    static Connection& self(void* user_data) { return *static_cast<Connection*>(user_data); }

    std::shared_ptr<Stream> find(std::int32_t id) const {
        auto it = streams_.find(id);
        return it == streams_.end() ? nullptr : it->second;
    }

    bool open();
    bool feed(const char* data, std::size_t size);
    bool flush();
    void take_mail();
    void start(const std::shared_ptr<Stream>& stream);
    void answer(Stream& stream, HttpResponse response, bool streamed);
    void end_body(const std::shared_ptr<Stream>& stream);

    static int on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user_data);
    static int on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                         std::size_t name_length, const std::uint8_t* value,
                         std::size_t value_length, std::uint8_t flags, void* user_data);
    static int on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user_data);
    static int on_data_chunk(nghttp2_session* session, std::uint8_t flags, std::int32_t id,
                             const std::uint8_t* data, std::size_t length, void* user_data);
    static int on_frame_send(nghttp2_session* session, const nghttp2_frame* frame, void* user_data);
    static int on_stream_close(nghttp2_session* session, std::int32_t id, std::uint32_t error_code,
                               void* user_data);
    static ssize_t read_reply(nghttp2_session*, std::int32_t id, std::uint8_t* buffer,
                              std::size_t length, std::uint32_t* flags, nghttp2_data_source* source,
                              void* user_data);

    Transport& transport_;
    PeerAddress peer_;
    const Http2Context& context_;
    std::shared_ptr<Mailbox> mailbox_;
    nghttp2_session* session_ = nullptr;
    std::map<std::int32_t, std::shared_ptr<Stream>> streams_;
    std::string out_;
    std::size_t out_offset_ = 0;
    bool write_blocked_ = false;
    bool read_needs_write_ = false;
    bool going_away_ = false;
};

bool Connection::open() {
    nghttp2_session_callbacks* callbacks = nullptr;
    if (nghttp2_session_callbacks_new(&callbacks) != 0) return false;
    nghttp2_session_callbacks_set_on_begin_headers_callback(callbacks, on_begin_headers);
    nghttp2_session_callbacks_set_on_header_callback(callbacks, on_header);
    nghttp2_session_callbacks_set_on_frame_recv_callback(callbacks, on_frame_recv);
    nghttp2_session_callbacks_set_on_data_chunk_recv_callback(callbacks, on_data_chunk);
    nghttp2_session_callbacks_set_on_frame_send_callback(callbacks, on_frame_send);
    nghttp2_session_callbacks_set_on_stream_close_callback(callbacks, on_stream_close);
    nghttp2_option* option = nullptr;
    if (nghttp2_option_new(&option) != 0) {
        nghttp2_session_callbacks_del(callbacks);
        return false;
    }
    // Windows open as workers read, so an unread body holds back its sender.
    nghttp2_option_set_no_auto_window_update(option, 1);
    nghttp2_option_set_max_settings(option, 64);
    int status = nghttp2_session_server_new2(&session_, callbacks, this, option);
    nghttp2_option_del(option);
    nghttp2_session_callbacks_del(callbacks);
    if (status != 0) return false;
    nghttp2_settings_entry settings[] = {
        {NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, context_.limits.max_streams},
        {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, static_cast<std::uint32_t>(stream_window)},
        {NGHTTP2_SETTINGS_MAX_HEADER_LIST_SIZE,
         static_cast<std::uint32_t>(context_.limits.header_limit)},
    };
    if (nghttp2_submit_settings(session_, NGHTTP2_FLAG_NONE, settings, 3) != 0) return false;
    return nghttp2_session_set_local_window_size(session_, NGHTTP2_FLAG_NONE, 0,
                                                 connection_window) == 0;
}

void Connection::run(std::string_view received) {
    if (!open()) return;
    if (!feed(received.data(), received.size())) {
        flush();
        return;
    }
    char chunk[16 * 1024];
    for (;;) {
        take_mail();
        if (!going_away_ && context_.stopping()) {
            // No new streams; the open ones are finished first.
            going_away_ = true;
            nghttp2_submit_goaway(session_, NGHTTP2_FLAG_NONE,
                                  nghttp2_session_get_last_proc_stream_id(session_),
                                  NGHTTP2_NO_ERROR, nullptr, 0);
        }
        if (!flush()) return;
        const bool output_left = out_offset_ < out_.size();
        if (!output_left && !nghttp2_session_want_read(session_) &&
            !nghttp2_session_want_write(session_)) {
            return;
        }
        if (going_away_ && streams_.empty() && !output_left) return;

        pollfd entries[2] = {{transport_.fd(), POLLIN, 0}, {context_.wake_fd, POLLIN, 0}};
        if (write_blocked_ || read_needs_write_) entries[0].events |= POLLOUT;
        // Every wait ends: a connection without streams after the idle limit, a peer that stops
        // reading after the I/O limit, an unfinished header block at its deadline (no other
        // frame may come before the block ends). Streams whose workers run wait in rounds.
        std::chrono::milliseconds timeout = context_.limits.idle_timeout;
        if (output_left) timeout = context_.limits.io_timeout;
        std::optional<Clock::time_point> head_due;
        for (const auto& [id, stream] : streams_) {
            if (stream->started) continue;
            auto due = stream->head_began + context_.limits.head_timeout;
            if (!head_due || due < *head_due) head_due = due;
        }
        if (head_due) timeout = until(*head_due, timeout);
        context_.idle(streams_.empty());
        int wait = transport_.pending() ? 0 : poll_millis(timeout);
        int n = ::poll(entries, 2, wait);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (n == 0 && !transport_.pending()) {
            if (streams_.empty() || output_left) return;        // idle, or the peer stopped reading
            if (head_due && Clock::now() >= *head_due) return;  // a header block never ended
            continue;
        }
        if (entries[1].revents != 0) {
            std::uint64_t count = 0;
            [[maybe_unused]] auto got = ::read(context_.wake_fd, &count, sizeof count);
        }
        if (entries[0].revents == 0 && !transport_.pending()) continue;
        read_needs_write_ = false;
        for (int rounds = 0; rounds < 16; ++rounds) {
            auto io = transport_.read(chunk, sizeof chunk);
            if (io.state == Transport::Io::State::done) {
                if (!feed(chunk, io.bytes)) {
                    flush();
                    return;
                }
                continue;
            }
            if (io.state == Transport::Io::State::want_read) break;
            if (io.state == Transport::Io::State::want_write) {
                read_needs_write_ = true;
                break;
            }
            return;  // closed by the peer, or failed
        }
    }
}

bool Connection::feed(const char* data, std::size_t size) {
    auto n = nghttp2_session_mem_recv(session_, reinterpret_cast<const std::uint8_t*>(data), size);
    return n >= 0;
}

bool Connection::flush() {
    write_blocked_ = false;
    for (;;) {
        if (out_offset_ == out_.size()) {
            out_.clear();
            out_offset_ = 0;
            while (out_.size() < 64 * 1024) {
                const std::uint8_t* data = nullptr;
                auto n = nghttp2_session_mem_send(session_, &data);
                if (n < 0) return false;
                if (n == 0) break;
                out_.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
            }
            if (out_.empty()) return true;
        }
        iovec piece{out_.data() + out_offset_, out_.size() - out_offset_};
        auto io = transport_.write(&piece, 1);
        switch (io.state) {
            case Transport::Io::State::done:
                out_offset_ += io.bytes;
                break;
            case Transport::Io::State::want_write:
            case Transport::Io::State::want_read:
                write_blocked_ = true;
                return true;
            default:
                return false;
        }
    }
}

void Connection::take_mail() {
    std::vector<Reply> replies;
    std::vector<std::pair<std::int32_t, std::size_t>> consumed;
    std::vector<std::int32_t> resumed;
    {
        std::lock_guard lock(mailbox_->mutex);
        replies.swap(mailbox_->replies);
        consumed.swap(mailbox_->consumed);
        resumed.swap(mailbox_->resumed);
    }
    for (auto [id, bytes] : consumed) nghttp2_session_consume(session_, id, bytes);
    for (auto& reply : replies) {
        auto stream = find(reply.stream_id);
        if (stream != nullptr) answer(*stream, std::move(reply.response), reply.streamed);
    }
    for (auto id : resumed) {
        if (find(id) != nullptr) nghttp2_session_resume_data(session_, id);
    }
}

void Connection::start(const std::shared_ptr<Stream>& stream) {
    stream->started = true;
    auto& request = stream->request;
    if (stream->oversized) return answer(*stream, status_reply(431), false);
    if (request.method.empty() || request.target.empty()) {
        return answer(*stream, status_reply(400), false);
    }
    if (!stream->has_host && !stream->authority.empty()) {
        request.headers.insert(request.headers.begin(), {"host", stream->authority});
    }
    request.version = 20;
    request.peer = peer_;
    request.reserved = context_.reserved && context_.reserved();
    {
        // Streams that the client resets at once leave their workers running: past the stream
        // limit, new streams are refused until workers come back.
        // Past the server's bound across connections, likewise.
        std::lock_guard lock(mailbox_->mutex);
        if (mailbox_->running >= context_.limits.max_streams || !context_.slots->take()) {
            nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream->id,
                                      NGHTTP2_REFUSED_STREAM);
            return;
        }
        ++mailbox_->running;
    }
    auto mailbox = mailbox_;
    auto router = context_.router;
    auto slots = context_.slots;
    auto timeout = context_.limits.io_timeout;
    BodyPace pace(context_.limits.body_grace, context_.limits.min_body_rate);
    context_.workers.post([mailbox, stream, router, slots, timeout, pace] {
        StreamBody body(mailbox, stream, timeout, pace);
        auto& request = stream->request;
        request.body = &body;
        HttpResponse response;
        try {
            response = router->respond(request);
        } catch (const BodyError&) {
            response = HttpResponse::severed_reply();
        }
        if (response.takeover != nullptr) {
            // A stream cannot switch protocols.
            response = HttpResponse{};
            response.status = 426;
        }
        request.body = nullptr;
        // A streamed body is produced here, on the worker, and handed over piece by piece.
        auto source = std::move(response.stream);
        const auto length = response.stream_length;
        const bool pumped = source != nullptr && carries_body(request, response) && length > 0;
        {
            std::lock_guard lock(mailbox->mutex);
            if (!mailbox->closed) {
                mailbox->replies.push_back({stream->id, std::move(response), pumped});
                mailbox->post_locked();
            }
        }
        if (pumped) pump_reply(*mailbox, *stream, *source, length, timeout);
        source.reset();
        slots->give_back();
        std::lock_guard lock(mailbox->mutex);
        --mailbox->running;
        mailbox->changed.notify_all();  // a closing connection waits for its workers
    });
}

void Connection::answer(Stream& stream, HttpResponse response, bool streamed) {
    {
        std::lock_guard lock(mailbox_->mutex);
        stream.answered = true;
        // What the worker left unread is dropped; its window opens again.
        auto unread = stream.body.size() - stream.body_offset;
        stream.body.clear();
        stream.body_offset = 0;
        if (unread > 0) nghttp2_session_consume(session_, stream.id, unread);
    }
    if (response.severed) {
        nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream.id, NGHTTP2_INTERNAL_ERROR);
        return;
    }
    if (auto name = invalid_header(response)) {
        spdlog::error("response header {:?} cannot be sent; answering 500 instead", *name);
        response = invalid_header_reply(*name);
        streamed = false;  // what the worker produces is never read; the stream's end stops it
    }
    unsigned status = response.status >= 200 && response.status <= 999 ? response.status : 500;
    const bool head_request = stream.request.method == "HEAD";
    const bool bodiless = status == 204 || status == 304;

    stream.response = std::move(response);
    auto& storage = stream.header_storage;
    storage.clear();
    storage.reserve(2 * stream.response.headers.size() + 6);
    std::optional<std::string> given_length;
    storage.push_back(":status");
    storage.push_back(std::to_string(status));
    for (const auto& [name, value] : stream.response.headers) {
        auto key = models::aws::lower(name);
        if (connection_header(key)) {
            if (key == "content-length") given_length = value;
            continue;
        }
        storage.push_back(std::move(key));
        storage.push_back(value);
    }
    if (!bodiless) {
        storage.push_back("content-length");
        // A streamed body announces its length, also to HEAD when the reply gives none.
        const bool announced = streamed || stream.response.stream_length > 0;
        storage.push_back(head_request && given_length ? *given_length
                          : announced ? std::to_string(stream.response.stream_length)
                                      : std::to_string(stream.response.body.size()));
    }
    storage.push_back("date");
    storage.push_back(std::string(http_date()));

    std::vector<nghttp2_nv> headers;
    headers.reserve(storage.size() / 2);
    for (std::size_t i = 0; i + 1 < storage.size(); i += 2) {
        headers.push_back({reinterpret_cast<std::uint8_t*>(storage[i].data()),
                           reinterpret_cast<std::uint8_t*>(storage[i + 1].data()),
                           storage[i].size(), storage[i + 1].size(), NGHTTP2_NV_FLAG_NONE});
    }
    const bool with_body =
        !head_request && !bodiless && (streamed || !stream.response.body.empty());
    stream.streamed_body = streamed;
    nghttp2_data_provider provider{};
    provider.source.ptr = &stream;
    provider.read_callback = read_reply;
    stream.sent = 0;
    if (nghttp2_submit_response(session_, stream.id, headers.data(), headers.size(),
                                with_body ? &provider : nullptr) != 0) {
        nghttp2_submit_rst_stream(session_, NGHTTP2_FLAG_NONE, stream.id, NGHTTP2_INTERNAL_ERROR);
    }
}

void Connection::end_body(const std::shared_ptr<Stream>& stream) {
    {
        std::lock_guard lock(mailbox_->mutex);
        stream->body_ended = true;
    }
    mailbox_->changed.notify_all();
}

int Connection::on_begin_headers(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    auto& c = self(user_data);
    auto stream = std::make_shared<Stream>();
    stream->id = frame->hd.stream_id;
    stream->head_began = Clock::now();
    c.streams_[stream->id] = std::move(stream);
    return 0;
}

int Connection::on_header(nghttp2_session*, const nghttp2_frame* frame, const std::uint8_t* name,
                          std::size_t name_length, const std::uint8_t* value,
                          std::size_t value_length, std::uint8_t, void* user_data) {
    if (frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    auto& c = self(user_data);
    auto stream = c.find(frame->hd.stream_id);
    if (stream == nullptr) return 0;
    std::string_view key(reinterpret_cast<const char*>(name), name_length);
    std::string_view text(reinterpret_cast<const char*>(value), value_length);
    stream->header_bytes += name_length + value_length + 32;
    if (stream->header_bytes > c.context_.limits.header_limit ||
        stream->request.headers.size() >= c.context_.limits.max_headers) {
        stream->oversized = true;
        return 0;
    }
    if (!key.empty() && key.front() == ':') {
        if (key == ":method")
            stream->request.method = text;
        else if (key == ":path")
            stream->request.target = text;
        else if (key == ":authority")
            stream->authority = text;
        return 0;
    }
    if (key == "host") stream->has_host = true;
    stream->request.headers.emplace_back(key, text);
    return 0;
}

int Connection::on_frame_recv(nghttp2_session*, const nghttp2_frame* frame, void* user_data) {
    auto& c = self(user_data);
    if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
    auto stream = c.find(frame->hd.stream_id);
    if (stream == nullptr) return 0;
    const bool ends = (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
    if (frame->hd.type == NGHTTP2_HEADERS && frame->headers.cat == NGHTTP2_HCAT_REQUEST) {
        if (ends) stream->body_ended = true;  // not shared yet
        c.start(stream);
        return 0;
    }
    if (ends) c.end_body(stream);
    return 0;
}

int Connection::on_data_chunk(nghttp2_session* session, std::uint8_t, std::int32_t id,
                              const std::uint8_t* data, std::size_t length, void* user_data) {
    auto& c = self(user_data);
    auto stream = c.find(id);
    bool keep = false;
    if (stream != nullptr) {
        std::lock_guard lock(c.mailbox_->mutex);
        if (!stream->answered) {
            stream->body.append(reinterpret_cast<const char*>(data), length);
            keep = true;
        }
    }
    if (!keep) {
        nghttp2_session_consume(session, id, length);
        return 0;
    }
    c.mailbox_->changed.notify_all();
    return 0;
}

int Connection::on_frame_send(nghttp2_session* session, const nghttp2_frame* frame,
                              void* user_data) {
    if ((frame->hd.flags & NGHTTP2_FLAG_END_STREAM) == 0) return 0;
    if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
    auto& c = self(user_data);
    auto stream = c.find(frame->hd.stream_id);
    if (stream == nullptr) return 0;
    bool body_left = false;
    {
        std::lock_guard lock(c.mailbox_->mutex);
        body_left = !stream->body_ended;
    }
    // The reply is complete while the client still sends: tell it to stop.
    if (body_left) {
        nghttp2_submit_rst_stream(session, NGHTTP2_FLAG_NONE, stream->id, NGHTTP2_NO_ERROR);
    }
    return 0;
}

int Connection::on_stream_close(nghttp2_session* session, std::int32_t id, std::uint32_t,
                                void* user_data) {
    auto& c = self(user_data);
    auto it = c.streams_.find(id);
    if (it == c.streams_.end()) return 0;
    std::size_t unread = 0;
    {
        // What the worker has not read yet is dropped, and the connection's window opens again
        // by as much; a worker that reads later finds the stream gone.
        std::lock_guard lock(c.mailbox_->mutex);
        auto& stream = *it->second;
        unread = stream.body.size() - stream.body_offset;
        stream.body.clear();
        stream.body_offset = 0;
        stream.gone = true;
    }
    c.mailbox_->changed.notify_all();
    if (unread > 0) nghttp2_session_consume_connection(session, unread);
    c.streams_.erase(it);
    return 0;
}

ssize_t Connection::read_reply(nghttp2_session*, std::int32_t, std::uint8_t* buffer,
                               std::size_t length, std::uint32_t* flags,
                               nghttp2_data_source* source, void* user_data) {
    auto& stream = *static_cast<Stream*>(source->ptr);
    if (stream.streamed_body) {
        // A streamed body: take what the worker has produced, or wait for it.
        auto& mailbox = *self(user_data).mailbox_;
        std::lock_guard lock(mailbox.mutex);
        const auto n = std::min(length, stream.out.size() - stream.out_offset);
        std::memcpy(buffer, stream.out.data() + stream.out_offset, n);
        stream.out_offset += n;
        if (n > 0) mailbox.changed.notify_all();
        if (stream.out_offset == stream.out.size() && stream.out_ended) {
            *flags |= NGHTTP2_DATA_FLAG_EOF;
            return static_cast<ssize_t>(n);
        }
        if (n > 0) return static_cast<ssize_t>(n);
        if (stream.out_failed || stream.gone) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
        return NGHTTP2_ERR_DEFERRED;
    }
    const auto& body = stream.response.body;
    auto n = std::min(length, body.size() - stream.sent);
    std::memcpy(buffer, body.data() + stream.sent, n);
    stream.sent += n;
    if (stream.sent == body.size()) *flags |= NGHTTP2_DATA_FLAG_EOF;
    return static_cast<ssize_t>(n);
}

}  // namespace

void serve_http2(Transport& transport, std::string_view received, const PeerAddress& peer,
                 const Http2Context& context) {
    Connection connection(transport, peer, context);
    connection.run(received);
}

}  // namespace quoravin::routes::server
