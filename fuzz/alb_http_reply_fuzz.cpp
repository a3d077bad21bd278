// Feeds arbitrary target replies to the load balancers' HTTP hop: a loopback peer reads each
// request head, writes the input as its whole reply and closes. The first byte picks the
// request's method (GET or HEAD) and the rest is the reply. The hop either fails or answers a
// final status that a status line of the reply gave, a body no larger than its limit (none for HEAD), and
// headers that are tokens with values free of CR, LF and NUL.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <variant>

#include "clients/alb_http/http_forwarder.hpp"

namespace alb_http = quoravin::clients::alb_http;

namespace {

// A loopback listener that answers one connection at a time with the reply it was last given.
class Peer {
  public:
    Peer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(fd_, 16) != 0) {
            __builtin_trap();
        }
        socklen_t length = sizeof address;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
        url_ = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/fuzz";
        std::thread([this] { serve(); }).detach();
    }

    const std::string& url() const { return url_; }

    void answer_with(std::string_view reply) {
        std::lock_guard lock(mutex_);
        reply_.assign(reply);
    }

  private:
    void serve() {
        while (true) {
            const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            std::string head;
            char buffer[4096];
            while (head.find("\r\n\r\n") == std::string::npos) {
                const auto got = ::recv(client, buffer, sizeof buffer, 0);
                if (got <= 0) break;
                head.append(buffer, static_cast<std::size_t>(got));
            }
            std::string reply;
            {
                std::lock_guard lock(mutex_);
                reply = reply_;
            }
            std::string_view left = reply;
            while (!left.empty()) {
                const auto sent = ::send(client, left.data(), left.size(), MSG_NOSIGNAL);
                if (sent <= 0) break;
                left.remove_prefix(static_cast<std::size_t>(sent));
            }
            ::shutdown(client, SHUT_WR);
            ::close(client);
        }
    }

    int fd_ = -1;
    std::string url_;
    std::mutex mutex_;
    std::string reply_;
};

bool header_safe(std::string_view value) {
    return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

bool token(std::string_view name) {
    if (name.empty()) return false;
    for (unsigned char c : name) {
        if (c <= ' ' || c >= 127 || std::string_view("\"(),/:;<=>?@[\\]{}").find(c) !=
                                        std::string_view::npos) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    static Peer peer;
    static const alb_http::HttpForwarder forwarder(0);
    const bool head = data[0] & 1;
    const std::string_view reply(reinterpret_cast<const char*>(data + 1), size - 1);
    peer.answer_with(reply);

    quoravin::models::request::AwsRequest request;
    request.method = head ? "HEAD" : "GET";
    const auto result = forwarder.send(peer.url(), request, std::chrono::seconds(5));
    const auto* response = std::get_if<quoravin::models::request::AwsResponse>(&result);
    if (response == nullptr) return 0;
    // The status is a final one (interim 1xx heads but 101 are read past) of some status line.
    if (!reply.starts_with("HTTP/1.") ||
        reply.find(" " + std::to_string(response->status)) == std::string_view::npos) {
        __builtin_trap();
    }
    if ((response->status < 200 && response->status != 101) || response->status > 999) {
        __builtin_trap();
    }
    if (response->body.size() > alb_http::max_reply_bytes) __builtin_trap();
    if (head && response->body.size() != 0) __builtin_trap();
    if (!header_safe(response->content_type)) __builtin_trap();
    for (const auto& [name, value] : response->headers) {
        if (!token(name) || !header_safe(value)) __builtin_trap();
    }
    return 0;
}
