#include "clients/aws_http/transport.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>

#include "clients/curl_share.hpp"

namespace quoravin::clients::aws_http {
namespace {

using Clock = std::chrono::steady_clock;

enum class Fault { none, head_deadline, silence_deadline, too_large, abandoned };

// The state of one transfer, seen by libcurl's callbacks.
struct Transfer {
    Transfer(const Timing& timing, const std::stop_token& stop) : timing(timing), stop(stop) {}

    const Timing& timing;
    const std::stop_token& stop;
    const Streaming* streaming = nullptr;
    // Bytes of the streamed request body handed to libcurl since the last rewind.
    std::uint64_t sent = 0;
    // What a streaming callback threw; rethrown once libcurl has returned.
    std::exception_ptr raised;
    bool direct = false;
    std::size_t limit = 0;
    Clock::time_point started = Clock::now();
    Clock::time_point last_arrival = started;
    bool head_done = false;
    Response response;
    Fault fault = Fault::none;
};

bool success_status(long status) { return status >= 200 && status <= 299; }

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    std::string_view line(data, size * count);
    if (line.starts_with("HTTP/")) {
        // A new head (an interim 1xx answer precedes the final one).
        transfer.response.headers.clear();
        auto blank = line.find(' ');
        transfer.response.status = blank == std::string_view::npos
                                       ? 0
                                       : std::atol(std::string(line.substr(blank + 1, 3)).c_str());
        return line.size();
    }
    if (line == "\r\n" || line == "\n") {
        if (transfer.response.status >= 200) {
            transfer.head_done = true;
            transfer.last_arrival = Clock::now();
        }
        return line.size();
    }
    auto colon = line.find(':');
    if (colon != std::string_view::npos) {
        auto value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
            value.remove_prefix(1);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n' ||
                                  value.back() == ' ' || value.back() == '\t'))
            value.remove_suffix(1);
        transfer.response.headers.emplace_back(std::string(line.substr(0, colon)),
                                               std::string(value));
    }
    return line.size();
}

// Whether the body under way goes to the caller's `Streaming::write` (or is dropped).
bool streamed_body(const Transfer& transfer) {
    return transfer.streaming != nullptr && success_status(transfer.response.status);
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    auto length = size * count;
    if (streamed_body(transfer)) {
        try {
            if (transfer.streaming->write)
                transfer.streaming->write(std::string_view(data, length));
        } catch (...) {
            transfer.raised = std::current_exception();
            return 0;
        }
        transfer.last_arrival = Clock::now();
        return length;
    }
    auto limit = success_status(transfer.response.status) ? transfer.limit : kErrorBodyLimit;
    if (transfer.response.body.size() + length > limit) {
        transfer.fault = Fault::too_large;
        return 0;
    }
    transfer.response.body.append(data, length);
    transfer.last_arrival = Clock::now();
    return length;
}

// Draws the next chunk of the streamed request body, never past its announced length.
std::size_t on_read(char* into, std::size_t size, std::size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    const auto& streaming = *transfer.streaming;
    auto capacity = static_cast<std::size_t>(
        std::min<std::uint64_t>(size * count, streaming.length - transfer.sent));
    if (capacity == 0) return 0;
    try {
        auto got = std::min(streaming.read(into, capacity), capacity);
        transfer.sent += got;
        return got;
    } catch (...) {
        transfer.raised = std::current_exception();
        return CURL_READFUNC_ABORT;
    }
}

// libcurl rewinds the body only to its start (to send it again on a fresh connection).
int on_seek(void* user, curl_off_t offset, int origin) {
    auto& transfer = *static_cast<Transfer*>(user);
    if (origin != SEEK_SET || offset != 0 || !transfer.streaming->rewind)
        return CURL_SEEKFUNC_CANTSEEK;
    try {
        transfer.streaming->rewind();
    } catch (...) {
        transfer.raised = std::current_exception();
        return CURL_SEEKFUNC_FAIL;
    }
    transfer.sent = 0;
    return CURL_SEEKFUNC_OK;
}

int on_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& transfer = *static_cast<Transfer*>(user);
    auto now = Clock::now();
    if (transfer.stop.stop_requested()) {
        transfer.fault = Fault::abandoned;
        return 1;
    }
    if (!transfer.head_done && transfer.direct && now - transfer.started > transfer.timing.head) {
        transfer.fault = Fault::head_deadline;
        return 1;
    }
    if (transfer.head_done && now - transfer.last_arrival > transfer.timing.silence) {
        transfer.fault = Fault::silence_deadline;
        return 1;
    }
    return 0;
}

struct CurlDeleter {
    void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};
struct ListDeleter {
    void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct Prepared {
    std::unique_ptr<CURL, CurlDeleter> curl;
    std::unique_ptr<curl_slist, ListDeleter> headers;
};

bool append(Prepared& prepared, const std::string& line) {
    auto* list = curl_slist_append(prepared.headers.get(), line.c_str());
    if (list == nullptr) return false;
    prepared.headers.release();
    prepared.headers.reset(list);
    return true;
}

// A handle for the request with the console's settings: no proxy, no redirects, the path as
// written, exactly the signed headers and Host.
std::optional<Prepared> prepare(const SignedRequest& request, const std::string& host,
                                Transfer& transfer) {
    Prepared prepared{std::unique_ptr<CURL, CurlDeleter>(curl_easy_init()), nullptr};
    CURL* curl = prepared.curl.get();
    if (curl == nullptr) return std::nullopt;
    bool content_type = false;
    for (const auto& [name, value] : request.headers) {
        if (name == "host") continue;
        if (name == "content-type") content_type = true;
        if (!append(prepared, value.empty() ? name + ";" : name + ": " + value))
            return std::nullopt;
    }
    for (const char* line : {"Expect:", "Accept:"})
        if (!append(prepared, line)) return std::nullopt;
    if (!content_type && !append(prepared, "Content-Type:")) return std::nullopt;
    if (!append(prepared, "Host: " + host)) return std::nullopt;
    bool ok = curl_easy_setopt(curl, CURLOPT_PROXY, "") == CURLE_OK &&
              curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
              curl_easy_setopt(curl, CURLOPT_PATH_AS_IS, 1L) == CURLE_OK &&
              curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
              curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http") == CURLE_OK &&
              curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1) == CURLE_OK &&
              curl_easy_setopt(curl, CURLOPT_HTTPHEADER, prepared.headers.get()) == CURLE_OK &&
              curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, on_header) == CURLE_OK &&
              curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer) == CURLE_OK &&
              curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
              curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer) == CURLE_OK &&
              curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L) == CURLE_OK &&
              curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, on_progress) == CURLE_OK &&
              curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer) == CURLE_OK;
    const Streaming* streaming = transfer.streaming;
    if (request.method == "HEAD") {
        ok = ok && curl_easy_setopt(curl, CURLOPT_NOBODY, 1L) == CURLE_OK;
    } else if (streaming != nullptr && streaming->read) {
        ok = ok && curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L) == CURLE_OK &&
             curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str()) == CURLE_OK &&
             curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE,
                              static_cast<curl_off_t>(streaming->length)) == CURLE_OK &&
             curl_easy_setopt(curl, CURLOPT_READFUNCTION, on_read) == CURLE_OK &&
             curl_easy_setopt(curl, CURLOPT_READDATA, &transfer) == CURLE_OK &&
             curl_easy_setopt(curl, CURLOPT_SEEKFUNCTION, on_seek) == CURLE_OK &&
             curl_easy_setopt(curl, CURLOPT_SEEKDATA, &transfer) == CURLE_OK;
    } else {
        ok =
            ok && curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str()) == CURLE_OK;
        if (!request.body.empty() || request.method == "POST" || request.method == "PUT" ||
            request.method == "PATCH")
            ok = ok &&
                 curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                                  static_cast<curl_off_t>(request.body.size())) == CURLE_OK &&
                 curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data()) == CURLE_OK;
    }
    if (!ok) return std::nullopt;
    return prepared;
}

// The outcome of a transfer that ended after its head: a body failure, or the response.
Outcome finish(Transfer& transfer, CURLcode result) {
    Outcome outcome;
    outcome.response = std::move(transfer.response);
    outcome.phase = Phase::body;
    const bool streamed = streamed_body(transfer);
    if (transfer.fault == Fault::too_large)
        outcome.failure = ApiError::local("Response exceeds console limit");
    else if (transfer.fault == Fault::silence_deadline)
        outcome.failure =
            ApiError::local(streamed ? transfer.streaming->deadline : "Response deadline exceeded");
    else if (transfer.fault == Fault::abandoned)
        outcome.failure = ApiError::local("Request abandoned");
    else if (result != CURLE_OK)
        outcome.failure =
            ApiError::local(streamed ? transfer.streaming->interrupted : "Response interrupted");
    return outcome;
}

Outcome failed(ApiError error) {
    Outcome outcome;
    outcome.failure = std::move(error);
    return outcome;
}

// Performs the prepared transfer: its outcome when it got past its head or was abandoned;
// otherwise none, with the code of the failed transfer in `result` for the caller to judge.
std::optional<Outcome> performed(CURL* curl, Transfer& transfer, CURLcode& result) {
    result = curl_easy_perform(curl);
    if (transfer.raised) std::rethrow_exception(transfer.raised);
    if (transfer.head_done) return finish(transfer, result);
    if (transfer.fault == Fault::abandoned) return failed(ApiError::local("Request abandoned"));
    return std::nullopt;
}

}  // namespace

Outcome Exchange::shared(const SignedRequest& request, const std::string& host,
                         std::size_t limit) const {
    Transfer transfer{timing, stop};
    transfer.limit = limit;
    transfer.streaming = streaming;
    auto prepared = prepare(request, host, transfer);
    if (!prepared) return failed(ApiError::local("Cannot construct request"));
    CURL* curl = prepared->curl.get();
    if (curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str()) != CURLE_OK ||
        curl_easy_setopt(curl, CURLOPT_SHARE, share.get()) != CURLE_OK ||
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                         static_cast<long>(timing.connect.count())) != CURLE_OK ||
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timing.total.count())) !=
            CURLE_OK)
        return failed(ApiError::local("Cannot construct request"));
    CURLcode result = CURLE_OK;
    if (auto outcome = performed(curl, transfer, result)) return std::move(*outcome);
    return failed(ApiError(result == CURLE_OPERATION_TIMEDOUT ? "Timeout" : "ConnectionError",
                           "Local gateway request failed"));
}

Outcome Exchange::direct(const SignedRequest& request, const std::string& origin,
                         const std::string& host, std::string_view target,
                         std::size_t limit) const {
    if (target.empty() || std::any_of(target.begin(), target.end(), [](char c) {
            auto byte = static_cast<unsigned char>(c);
            return byte <= 32 || byte == 127;
        }))
        return failed(ApiError::local("Invalid HTTP path"));
    if (std::any_of(host.begin(), host.end(), [](char c) {
            auto byte = static_cast<unsigned char>(c);
            return (byte < 32 && byte != '\t') || byte == 127;
        }))
        return failed(ApiError::local("Invalid host"));
    Transfer transfer{timing, stop};
    transfer.limit = limit;
    transfer.streaming = streaming;
    transfer.direct = true;
    auto prepared = prepare(request, host, transfer);
    if (!prepared) return failed(ApiError::local("HTTP connection failed"));
    CURL* curl = prepared->curl.get();
    const std::string request_target(target);
    if (curl_easy_setopt(curl, CURLOPT_URL, origin.c_str()) != CURLE_OK ||
        curl_easy_setopt(curl, CURLOPT_REQUEST_TARGET, request_target.c_str()) != CURLE_OK ||
        curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L) != CURLE_OK ||
        curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L) != CURLE_OK ||
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timing.head.count())) !=
            CURLE_OK)
        return failed(ApiError::local("HTTP connection failed"));
    CURLcode result = CURLE_OK;
    if (auto outcome = performed(curl, transfer, result)) return std::move(*outcome);
    if (transfer.fault == Fault::head_deadline || result == CURLE_OPERATION_TIMEDOUT)
        return failed(ApiError("Timeout", "Local gateway deadline exceeded"));
    if (result == CURLE_COULDNT_CONNECT || result == CURLE_COULDNT_RESOLVE_HOST)
        return failed(ApiError::local("ConnectionError"));
    return failed(ApiError::local("HTTP request failed"));
}

}  // namespace quoravin::clients::aws_http
