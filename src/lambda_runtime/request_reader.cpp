#include "lambda_runtime/request_reader.hpp"

#include <algorithm>
#include <charconv>

namespace quoravin::lambda_runtime {
namespace {

bool same_text(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
               return lower(x) == lower(y);
           });
}

bool is_token_char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
        return true;
    }
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), is_token_char);
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) {
        text.remove_suffix(1);
    }
    return text;
}

bool has_control(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        auto byte = static_cast<unsigned char>(c);
        return (byte < 32 && c != '\t') || byte == 127;
    });
}

// Whether a comma-separated header value lists `wanted`.
bool lists(std::string_view value, std::string_view wanted) {
    while (!value.empty()) {
        auto comma = value.find(',');
        if (same_text(trim(value.substr(0, comma)), wanted)) {
            return true;
        }
        if (comma == std::string_view::npos) {
            break;
        }
        value.remove_prefix(comma + 1);
    }
    return false;
}

}  // namespace

std::optional<std::string_view> Request::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (same_text(key, name)) {
            return std::string_view(value);
        }
    }
    return std::nullopt;
}

std::string_view Request::path() const {
    std::string_view text(target);
    return text.substr(0, text.find('?'));
}

Verdict RequestReader::reject(int status) {
    status_ = status;
    return Verdict::Reject;
}

Verdict RequestReader::feed(std::string_view bytes) {
    if (status_ != 0) {
        return Verdict::Reject;
    }
    buffer_.append(bytes);
    if (!head_) {
        auto verdict = parse_head();
        if (verdict != Verdict::Ready) {
            return verdict;
        }
    }
    return buffer_.size() - head_length_ >= body_length_ ? Verdict::Ready : Verdict::More;
}

Verdict RequestReader::parse_head() {
    auto end = buffer_.find("\r\n\r\n");
    if (end == std::string::npos) {
        return buffer_.size() > max_head_ ? reject(413) : Verdict::More;
    }
    if (end + 4 > max_head_) {
        return reject(413);
    }
    std::string_view head(buffer_.data(), end + 2);
    Request request;
    auto line_end = head.find("\r\n");
    std::string_view line = head.substr(0, line_end);
    head.remove_prefix(line_end + 2);

    auto first = line.find(' ');
    auto last = line.rfind(' ');
    if (first == std::string_view::npos || first == last) {
        return reject(400);
    }
    std::string_view method = line.substr(0, first);
    std::string_view target = line.substr(first + 1, last - first - 1);
    std::string_view version = line.substr(last + 1);
    if (!is_token(method) || target.empty() || target.find(' ') != std::string_view::npos || has_control(target)) {
        return reject(400);
    }
    if (version != "HTTP/1.1" && version != "HTTP/1.0") {
        return reject(400);
    }
    request.method = method;
    request.target = target;
    request.keep_alive = version == "HTTP/1.1";

    std::optional<std::size_t> length;
    while (!head.empty()) {
        line_end = head.find("\r\n");
        line = head.substr(0, line_end);
        head.remove_prefix(line_end + 2);
        auto colon = line.find(':');
        if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) {
            return reject(400);
        }
        std::string_view name = line.substr(0, colon);
        std::string_view value = trim(line.substr(colon + 1));
        if (has_control(value)) {
            return reject(400);
        }
        if (same_text(name, "Content-Length")) {
            // A list of equal lengths counts once; any other list or text is malformed.
            std::string_view rest = value;
            while (true) {
                auto comma = rest.find(',');
                std::string_view item = trim(rest.substr(0, comma));
                if (item.empty() || !std::all_of(item.begin(), item.end(), [](char c) { return c >= '0' && c <= '9'; })) {
                    return reject(400);
                }
                std::size_t number = 0;
                auto [ptr, error] = std::from_chars(item.data(), item.data() + item.size(), number);
                if (error == std::errc::result_out_of_range) {
                    return reject(413);
                }
                if (length && *length != number) {
                    return reject(400);
                }
                length = number;
                if (comma == std::string_view::npos) {
                    break;
                }
                rest.remove_prefix(comma + 1);
            }
        } else if (same_text(name, "Transfer-Encoding")) {
            return reject(501);
        } else if (same_text(name, "Connection")) {
            if (lists(value, "close")) {
                request.keep_alive = false;
            } else if (lists(value, "keep-alive")) {
                request.keep_alive = true;
            }
        } else if (same_text(name, "Expect")) {
            request.expects_continue = same_text(value, "100-continue");
        }
        request.headers.emplace_back(std::string(name), std::string(value));
    }
    head_length_ = end + 4;
    body_length_ = length.value_or(0);
    head_ = std::move(request);
    if (body_length_ > max_body_) {
        return reject(413);
    }
    return Verdict::Ready;
}

bool RequestReader::wants_continue() const {
    return head_ && status_ == 0 && head_->expects_continue && buffer_.size() - head_length_ < body_length_;
}

Request RequestReader::take() {
    Request request = std::move(*head_);
    request.body = buffer_.substr(head_length_, body_length_);
    buffer_.erase(0, head_length_ + body_length_);
    head_.reset();
    head_length_ = 0;
    body_length_ = 0;
    return request;
}

}  // namespace quoravin::lambda_runtime
