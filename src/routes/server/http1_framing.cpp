#include "routes/server/http1_framing.hpp"

#include <algorithm>
#include <boost/beast/http/field.hpp>
#include <boost/beast/http/status.hpp>
#include <optional>
#include <vector>

#include "routes/server/wire.hpp"

namespace quoravin::routes::server {

namespace http = boost::beast::http;

namespace {

// The server writes these itself.
bool framing_header(std::string_view name) {
    return iequals(name, "content-length") || iequals(name, "transfer-encoding") ||
           iequals(name, "connection") || iequals(name, "date");
}

std::string_view reason(unsigned status) {
    auto text = http::obsolete_reason(static_cast<http::status>(status));
    if (!text.empty() && text.front() == '<') return {};
    return {text.data(), text.size()};
}

}  // namespace

bool framable_codings(const Parser::value_type& head) {
    std::vector<std::string_view> codings;
    for (const auto& field : head) {
        if (field.name() != http::field::transfer_encoding) continue;
        const std::string_view value(field.value().data(), field.value().size());
        auto list = value;
        while (!list.empty()) {
            auto comma = list.find(',');
            auto item = list.substr(0, comma);
            list = comma == std::string_view::npos ? std::string_view() : list.substr(comma + 1);
            auto first = item.find_first_not_of(" \t");
            if (first == std::string_view::npos) continue;
            item = item.substr(first, item.find_last_not_of(" \t") - first + 1);
            codings.push_back(item);
        }
        if (value.find_first_not_of(" \t,") == std::string_view::npos) {
            codings.push_back({});  // an empty value names no coding at all
        }
    }
    if (codings.empty()) return true;
    auto chunked = [](std::string_view coding) { return iequals(coding, "chunked"); };
    return chunked(codings.back()) && std::count_if(codings.begin(), codings.end(), chunked) == 1;
}

void take_head(HttpRequest& request, const Parser::value_type& head) {
    const auto method = head.method_string();
    const auto target = head.target();
    request.method.assign(method.data(), method.size());
    request.target.assign(target.data(), target.size());
    request.version = head.version();
    std::size_t count = 0;
    for (const auto& field : head) {
        const auto name = field.name_string();
        const auto value = field.value();
        if (count < request.headers.size()) {
            request.headers[count].first.assign(name.data(), name.size());
            request.headers[count].second.assign(value.data(), value.size());
        } else {
            request.headers.emplace_back(std::string(name), std::string(value));
        }
        ++count;
    }
    request.headers.resize(count);
    take_absolute_form(request);
}

std::string status_only(unsigned status, bool close) {
    std::string head = "HTTP/1.1 " + std::to_string(status) + " ";
    head.append(reason(status));
    head += "\r\ncontent-length: 0\r\ndate: ";
    head.append(http_date());
    if (close) head += "\r\nconnection: close";
    head += "\r\n\r\n";
    return head;
}

bool compose_head(const HttpRequest& request, const HttpResponse& response, bool keep_alive,
                  std::string& head) {
    unsigned status = response.status >= 100 && response.status <= 999 ? response.status : 500;
    const bool head_request = request.method == "HEAD";
    // 1xx, 204 and 304 replies carry no body and announce none.
    const bool bodiless = status < 200 || status == 204 || status == 304;

    head.clear();
    head += "HTTP/1.1 ";
    head += std::to_string(status);
    head += ' ';
    head.append(reason(status));
    head += "\r\n";
    std::optional<std::string_view> given_length;
    for (const auto& [name, value] : response.headers) {
        if (framing_header(name)) {
            if (iequals(name, "content-length")) given_length = value;
            continue;
        }
        head += name;
        head += ": ";
        head += value;
        head += "\r\n";
    }
    const bool streamed = response.stream != nullptr;
    if (!bodiless) {
        head += "content-length: ";
        if (head_request && given_length) {
            head += *given_length;
        } else {
            head += std::to_string(streamed ? response.stream_length : response.body.size());
        }
        head += "\r\n";
    }
    if (!keep_alive) head += "connection: close\r\n";
    head += "date: ";
    head.append(http_date());
    head += "\r\n\r\n";

    return !head_request && !bodiless;
}

}  // namespace quoravin::routes::server
