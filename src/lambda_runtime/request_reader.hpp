// Reads HTTP/1.1 requests from the bytes of one connection, within fixed bounds on the head and
// the body. One reader belongs to one connection and is not shared between threads.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quoravin::lambda_runtime {

struct Request {
    std::string method;
    std::string target;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    bool keep_alive = true;
    bool expects_continue = false;

    // The value of the first header of this name (compared without regard to case).
    std::optional<std::string_view> header(std::string_view name) const;
    // The target without its query.
    std::string_view path() const;
};

enum class Verdict { More, Ready, Reject };

class RequestReader {
public:
    RequestReader(std::size_t max_head, std::size_t max_body) : max_head_(max_head), max_body_(max_body) {}

    // Adds bytes received from the peer (possibly none) and says what the buffer now holds:
    // More (keep reading), Ready (take() the request) or Reject (answer status() and close).
    Verdict feed(std::string_view bytes);

    // The complete request; bytes that followed it stay for the next one.
    Request take();

    // After Reject: the status to answer (400, 413 or 501), and the head when it was whole
    // (a body over the bound is refused from its head alone).
    int status() const { return status_; }
    const std::optional<Request>& rejected_head() const { return head_; }

    // True once the head asked for "100-continue" and its body has not fully arrived.
    bool wants_continue() const;

private:
    Verdict parse_head();
    Verdict reject(int status);

    std::size_t max_head_;
    std::size_t max_body_;
    std::string buffer_;
    std::optional<Request> head_;
    std::size_t head_length_ = 0;
    std::size_t body_length_ = 0;
    int status_ = 0;
};

}  // namespace quoravin::lambda_runtime
