#include "clients/invocation_channel/invocation_channel.hpp"

#include <curl/curl.h>

#include <array>
#include <mutex>

#include "clients/client_error.hpp"
#include "clients/curl_share.hpp"

namespace quoravin::clients::invocation_channel {

// The connection cache that every post shares, with the locks libcurl asks for.
struct HttpChannel::Shared {
    CurlShare curl;
};

namespace {

struct Exchange {
    ChannelReply reply;
    bool header_seen = false;
    bool too_large = false;
    SendOnce once;
};

std::size_t take_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    const std::string_view line(data, size * count);
    // A new status line starts a new head: only the last one counts.
    if (line.starts_with("HTTP/")) {
        exchange.header_seen = false;
        exchange.reply.function_error.reset();
        return size * count;
    }
    if (exchange.header_seen) return size * count;
    const auto value = header_value(line, "x-amz-function-error");
    if (!value) return size * count;
    exchange.header_seen = true;
    if (header_text(*value)) exchange.reply.function_error = std::string(*value);
    return size * count;
}

std::size_t take_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& exchange = *static_cast<Exchange*>(user);
    const std::size_t bytes = size * count;
    if (exchange.reply.body.size() + bytes > max_reply_bytes) {
        exchange.too_large = true;
        return 0;  // ends the transfer with CURLE_WRITE_ERROR
    }
    exchange.reply.body.append(data, bytes);
    return bytes;
}

ChannelFailure failure(ChannelFailure::Kind kind, CURLcode code, const char* detail) {
    std::string text = detail != nullptr && detail[0] != '\0' ? detail : curl_easy_strerror(code);
    return ChannelFailure{kind, std::move(text)};
}

}  // namespace

HttpChannel::HttpChannel() : shared_(std::make_unique<Shared>()) {}

HttpChannel::~HttpChannel() = default;

ChannelResult HttpChannel::post(const std::string& url, std::string_view payload,
                                std::chrono::milliseconds limit, const Headers& headers) const {
    using Kind = ChannelFailure::Kind;
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(),
                                                               curl_easy_cleanup);
    if (!handle) return ChannelFailure{Kind::Failed, "cannot build HTTP request"};
    CURL* curl = handle.get();

    // Cleared: "Expect" would cost a round trip, "Content-Type" says nothing the runtime reads.
    curl_slist* list = curl_slist_append(nullptr, "Expect:");
    list = curl_slist_append(list, "Content-Type:");
    for (const auto& [name, value] : headers) {
        if (!header_text(name) || !header_text(value) || name.empty()) continue;
        list = curl_slist_append(list, (name + ": " + value).c_str());
    }
    std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> owned(list, curl_slist_free_all);

    Exchange exchange;
    char detail[CURL_ERROR_SIZE] = {};
    const long millis = static_cast<long>(std::max<std::int64_t>(1, limit.count()));
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(curl, CURLOPT_SHARE, shared_->curl.get());
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, millis);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, millis);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, payload.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(payload.size()));
    capture_answer(curl, list, take_header, take_body, &exchange, detail);
    send_once(curl, exchange.once);

    const CURLcode code = curl_easy_perform(curl);
    if (code == CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        exchange.reply.status = static_cast<std::uint16_t>(status);
        return std::move(exchange.reply);
    }
    if (exchange.too_large) {
        return ChannelFailure{Kind::TooLarge, "the reply passed " +
                                                  std::to_string(max_reply_bytes) + " bytes"};
    }
    if (exchange.once.resend_refused) {
        return ChannelFailure{Kind::Failed, "the connection was lost after the request was sent"};
    }
    if (code == CURLE_OPERATION_TIMEDOUT) return ChannelFailure{Kind::TimedOut, {}};
    if (code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST) {
        return failure(Kind::Unreachable, code, detail);
    }
    // A connection that fails once the whole request went out may have run the function: only
    // one that failed before is safe to try again.
    curl_off_t uploaded = 0;
    curl_easy_getinfo(curl, CURLINFO_SIZE_UPLOAD_T, &uploaded);
    long head_bytes = 0;
    curl_easy_getinfo(curl, CURLINFO_REQUEST_SIZE, &head_bytes);
    const bool sent =
        head_bytes > 0 && uploaded >= static_cast<curl_off_t>(payload.size());
    if (!sent && (code == CURLE_SEND_ERROR || code == CURLE_RECV_ERROR || code == CURLE_GOT_NOTHING)) {
        return failure(Kind::Unreachable, code, detail);
    }
    return failure(Kind::Failed, code, detail);
}

}  // namespace quoravin::clients::invocation_channel
