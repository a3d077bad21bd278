/*
 * Runs one SMTP dialogue on an accepted socket and hands each finished message to a submit
 * callback. Dialogue takes its lines from a LineReader, which refills from a Channel, and replies
 * through that same Channel; SocketChannel does both with poll and non-blocking calls under a
 * single deadline. The envelope builds up in order, from HELO or EHLO through MAIL and RCPT to
 * DATA, which submits it and clears it. Meanwhile the channel keeps the Presence that the accept
 * loop reads when it needs to free a slot.
 */
#include "services/ses/smtp_session.hpp"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

#include "clients/unique_fd.hpp"
#include "models/base64.hpp"
#include "models/error.hpp"
#include "models/utf8.hpp"
#include "services/ses/mime.hpp"

namespace quoravin::services::ses::smtp {
namespace {

using Steady = std::chrono::steady_clock;

namespace reply {
constexpr std::string_view greeting = "220 quoravin capture SMTP\r\n";
constexpr std::string_view hello = "250-quoravin\r\n250 SIZE 10485760\r\n";
constexpr std::string_view ok = "250 OK\r\n";
constexpr std::string_view data = "354 End with <CRLF>.<CRLF>\r\n";
constexpr std::string_view rejected = "554 Message rejected\r\n";
constexpr std::string_view capture_failed = "451 Capture failed\r\n";
constexpr std::string_view bye = "221 Bye\r\n";
constexpr std::string_view line_too_long = "500 Line too long\r\n";
constexpr std::string_view too_large = "552 Message too large\r\n";
constexpr std::string_view invalid_sender = "501 Invalid sender\r\n";
constexpr std::string_view invalid_recipient = "501 Invalid recipient\r\n";
constexpr std::string_view helo_required = "503 HELO required\r\n";
constexpr std::string_view mail_required = "503 MAIL required\r\n";
constexpr std::string_view mail_and_rcpt_required = "503 MAIL and RCPT required\r\n";
constexpr std::string_view not_implemented = "502 Command not implemented\r\n";
}  // namespace reply

// Bounds on what is still read after a refusal; whichever is reached first ends the drain.
constexpr std::size_t drain_bytes = 64 * 1024;
constexpr std::chrono::seconds drain_time{1};
// A command or data line holds at most this many bytes, its line ending included.
constexpr std::size_t longest_line = line_limit - 1;

// Only the throw matters, the parsed result is dropped. Exceptions other than AwsError pass
// through to the caller.
bool valid_address(std::string_view text) {
    try {
        mime::address(text);
        return true;
    } catch (const AwsError&) {
        return false;
    }
}

// Changes ASCII letters only, so the result has the same byte length as the input and offsets
// found in one hold in the other.
std::string upper_ascii(std::string_view text) {
    std::string out(text);
    for (auto& c : out) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

// What MAIL FROM: names: the text between "<" and the first ">" after it (parameters after it
// ignored), else the whole argument.
std::string_view sender_argument(std::string_view argument) {
    // "<a@b> SIZE=10" gives "a@b"; "<a@b" has no closing bracket and is returned whole, bracket
    // included.
    if (argument.starts_with('<')) {
        const auto close = argument.find('>', 1);
        if (close != std::string_view::npos) return argument.substr(1, close - 1);
    }
    return argument;
}

// What RCPT TO: names: the argument without any leading "<" and trailing ">"; parameters after
// a ">" stay in it (and fail the address check).
std::string_view recipient_argument(std::string_view argument) {
    while (argument.starts_with('<')) argument.remove_prefix(1);
    while (argument.ends_with('>')) argument.remove_suffix(1);
    return argument;
}

// One connection's dialogue; its members are the session state.
class Dialogue {
  public:
    Dialogue(Channel& channel, const std::string& region, const Submit& submit)
        : channel_(channel), reader_(channel), region_(region), submit_(submit) {}

    // True when the dialogue came to an end (QUIT, end of stream, or a refusal that was sent),
    // false when a read or a reply failed or the deadline passed.
    bool run() {
        if (!channel_.send(reply::greeting)) return false;
        for (;;) {
            const auto length = reader_.bounded_line(line_);
            if (!length) return false;
            if (*length == 0) return true;
            // The reader stops at line_limit bytes, so a length above longest_line means the line
            // filled that limit and its rest may still be unread. The dialogue cannot find the
            // next command reliably and ends here.
            if (*length > longest_line) return refuse(reply::line_too_long);
            // Only commands are made valid UTF-8; message lines in data() are kept byte for byte.
            auto command = models::utf8::make_valid(line_);
            while (!command.empty() && (command.back() == '\r' || command.back() == '\n')) {
                command.pop_back();
            }
            const auto step = dispatch(command, upper_ascii(command));
            if (step != Step::next) return step == Step::ended;
        }
    }

  private:
    // next reads another command, ended makes run() return true, failed makes it return false.
    enum class Step { next, ended, failed };

    Step answer(std::string_view text) { return channel_.send(text) ? Step::next : Step::failed; }

    bool refuse(std::string_view text) {
        if (!channel_.send(text)) return false;
        channel_.end_after_refusal();
        return true;
    }

    // Verbs are matched on the upper-cased copy, while arguments are cut from the original so that
    // addresses keep their case. QUIT, NOOP, RSET and DATA must be the whole line; "EHLO" without
    // a following space gets 502.
    Step dispatch(std::string_view command, std::string_view upper) {
        if (upper == "QUIT") return channel_.send(reply::bye) ? Step::ended : Step::failed;
        if (upper == "NOOP") return answer(reply::ok);
        if (upper == "RSET") {
            clear();
            return answer(reply::ok);
        }
        if (upper == "DATA") return data();
        if (upper.starts_with("EHLO ") || upper.starts_with("HELO ")) {
            greeted_ = true;
            // A repeated greeting also drops a half-built envelope, as RSET does, but RSET leaves
            // greeted_ set.
            clear();
            return answer(reply::hello);
        }
        if (upper.starts_with("MAIL FROM:")) return mail(command.substr(10));
        if (upper.starts_with("RCPT TO:")) return rcpt(command.substr(8));
        return answer(reply::not_implemented);
    }

    void clear() {
        sender_.reset();
        recipients_.clear();
    }

    Step mail(std::string_view argument) {
        const auto address = sender_argument(models::utf8::trim_white_space(argument));
        if (!greeted_) return answer(reply::helo_required);
        if (!valid_address(address)) return answer(reply::invalid_sender);
        // Copied because the view points into the command, which is gone by the next line. A new
        // sender starts a new envelope; a refused one leaves the previous sender and recipients in
        // place.
        sender_ = std::string(address);
        recipients_.clear();
        return answer(reply::ok);
    }

    Step rcpt(std::string_view argument) {
        const auto address = recipient_argument(models::utf8::trim_white_space(argument));
        if (!sender_) return answer(reply::mail_required);
        // A recipient beyond the limit gets the same reply as a malformed one, and those already
        // taken stay.
        if (recipients_.size() >= recipient_limit || !valid_address(address)) {
            return answer(reply::invalid_recipient);
        }
        recipients_.emplace_back(address);
        return answer(reply::ok);
    }

    Step data() {
        if (!sender_ || recipients_.empty()) return answer(reply::mail_and_rcpt_required);
        if (!channel_.send(reply::data)) return Step::failed;
        std::string message;
        for (;;) {
            const auto length = reader_.bounded_line(line_);
            if (!length) return Step::failed;
            if (*length == 0) return Step::ended;  // the client went: nothing is submitted
            // Only a line of exactly dot, CR, LF ends the message; a dot followed by a bare LF is
            // kept as content.
            if (line_ == ".\r\n") break;
            // The line is counted before it is appended and before its dot is removed, so message
            // never grows past message_limit.
            if (*length > longest_line || message.size() + *length > message_limit) {
                return refuse(reply::too_large) ? Step::ended : Step::failed;
            }
            std::string_view content(line_);
            // Undoes the client's dot stuffing: "..a" is stored as ".a".
            if (content.starts_with("..")) content.remove_prefix(1);
            message.append(content);
        }
        const auto outcome = submission(message);
        // Must follow submission(), which reads the sender and recipients. The envelope goes
        // whether the message was accepted or not, so the client has to start again with MAIL.
        clear();
        return answer(outcome);
    }

    // The reply to a submitted message; a message SES accepts is the session's progress.
    std::string submission(const std::string& message) {
        nlohmann::json input{{"Source", *sender_},
                             {"Destinations", recipients_},
                             {"RawMessage", {{"Data", models::base64::encode(message)}}}};
        try {
            auto accepted = "250 Accepted " + submit_(region_, input) + "\r\n";
            // Has to come before the reply is sent, because the next send() is the one that
            // restarts the idle count. A rejected message does not reach this call.
            channel_.progressed();
            return accepted;
        } catch (const AwsError& error) {
            return std::string(error.status < 500 ? reply::rejected : reply::capture_failed);
        } catch (const std::exception&) {
            return std::string(reply::capture_failed);
        }
    }

    Channel& channel_;
    LineReader reader_;
    const std::string& region_;
    const Submit& submit_;
    std::string line_;
    bool greeted_ = false;
    std::optional<std::string> sender_;
    std::vector<std::string> recipients_;
};

}  // namespace

// Waits until the socket is ready or `until` passes; false means timeout or poll error. Hang-ups
// and socket errors also count as ready and show up in the recv or send that follows.
bool SocketChannel::wait(short events, Steady::time_point until) const {
    // Blocked on the client from here; the wait began at the first one since the last progress.
    struct Mark {
        Presence* presence;
        Mark(Presence* given, bool reading) : presence(given) {
            if (presence == nullptr) return;
            if (presence->waiting_since == 0) presence->waiting_since = steady_nanoseconds();
            // Set before blocked, so that a loop that sees blocked also finds whether this is a
            // read wait; the destructor clears them in the reverse order.
            presence->reading = reading;
            presence->blocked = true;
        }
        ~Mark() {
            if (presence == nullptr) return;
            presence->blocked = false;
            presence->reading = false;
        }
    } mark(presence_, events == POLLIN);
    for (;;) {
        // Rounded up, so 0.4 ms left polls for 1 ms instead of counting as expired. The 60-second
        // cap keeps the value within int, and the loop polls again until the real deadline.
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(until - Steady::now()).count();
        if (left <= 0) return false;
        pollfd entry{fd_, events, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left, 60'000)));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return false;
        if (ready > 0) return true;
    }
}

void SocketChannel::progress() {
    taken_ = 0;
    if (presence_ != nullptr) presence_->waiting_since = 0;
}

// Zero means the client closed its side; nullopt means the deadline passed or the socket failed.
std::optional<std::size_t> SocketChannel::receive(char* into, std::size_t room) {
    for (;;) {
        if (!wait(POLLIN, deadline_)) return std::nullopt;
        const auto n = ::recv(fd_, into, room, MSG_DONTWAIT);
        if (n >= 0) {
            // Adds up across calls until a reply is sent, so a long message body counts as
            // progress while it streams in, whereas short commands that are each answered do not
            // add up.
            taken_ += static_cast<std::size_t>(n);
            if (taken_ >= progress_bytes) progress();
            return static_cast<std::size_t>(n);
        }
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return std::nullopt;
    }
}

bool SocketChannel::send(std::string_view bytes) {
    // The wait on the client that follows a reply to progress counts from the reply, read before
    // any of its bytes can reach the client: a session that replied after another ranks after
    // it, however late its thread comes to wait. Any other reply leaves the count running, so
    // that NOOPs and the like never hold a slot past the idle limit.
    const auto replied = steady_nanoseconds();
    while (!bytes.empty()) {
        if (!wait(POLLOUT, deadline_)) return false;
        const auto n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    taken_ = 0;
    // With the default 20 s limit, a message accepted at 5 s and NOOPs at 10 s and 15 s leave the
    // count at 5 s, so the session can be evicted from 25 s on.
    if (presence_ != nullptr && restart_) presence_->waiting_since = replied;
    restart_ = false;
    return true;
}

void SocketChannel::progressed() {
    progress();
    restart_ = true;
}

void SocketChannel::end_after_refusal() {
    ::shutdown(fd_, SHUT_WR);
    // Closing a socket with unread input can reset the connection and cost the client the refusal,
    // so input is read and discarded for a while. It bypasses receive(), so these bytes do not
    // count as progress.
    const auto until = std::min(deadline_, Steady::now() + drain_time);
    char sink[4096];
    for (std::size_t drained = 0; drained < drain_bytes && wait(POLLIN, until);) {
        const auto n = ::recv(fd_, sink, sizeof sink, MSG_DONTWAIT);
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) return;
        drained += static_cast<std::size_t>(n);
    }
}

// Returns the line with its LF, or a piece cut at line_limit. Zero occurs only at end of stream
// with nothing pending, since an empty line still has its LF; a last line without one is returned
// as it is.
std::optional<std::size_t> LineReader::bounded_line(std::string& line) {
    line.clear();
    for (;;) {
        // Bytes after the LF stay buffered for the next call, so pipelined commands are served
        // without another receive.
        if (begin_ == end_) {
            const auto got = channel_.receive(buffer_.data(), buffer_.size());
            if (!got) return std::nullopt;
            if (*got == 0) return line.size();
            begin_ = 0;
            end_ = *got;
        }
        const std::string_view available(buffer_.data() + begin_, end_ - begin_);
        const auto feed = available.find('\n');
        auto take = feed == std::string_view::npos ? available.size() : feed + 1;
        take = std::min(take, line_limit - std::min(line.size(), line_limit));
        line.append(available.substr(0, take));
        begin_ += take;
        if (line.ends_with('\n') || line.size() >= line_limit) return line.size();
    }
}

bool session(Channel& channel, const std::string& region, const Submit& submit) {
    return Dialogue(channel, region, submit).run();
}

Session capture_session(Submit submit, std::chrono::nanoseconds limit) {
    // Copies of the returned Session share this one callback, and sessions on different threads
    // may call it at the same time.
    auto shared = std::make_shared<const Submit>(std::move(submit));
    return [shared, limit](int connection, const std::string& region, Presence& presence) {
        // The deadline is fixed when the session starts and covers the whole dialogue; progress
        // does not extend it.
        SocketChannel channel(connection,
                              Steady::now() + std::chrono::duration_cast<Steady::duration>(limit),
                              &presence);
        session(channel, region, *shared);
    };
}

}  // namespace quoravin::services::ses::smtp
