#include "clients/http/http_client.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <utility>

#include "clients/client_error.hpp"

namespace quoravin::clients::http {

namespace {

// The body is never read: the first byte of it ends the transfer, the status is known by then.
std::size_t refuse_body(char*, std::size_t, std::size_t, void*) { return 0; }

struct HeaderList {
    curl_slist* list = nullptr;
    ~HeaderList() { curl_slist_free_all(list); }
    void add(const std::string& line) {
        auto* grown = curl_slist_append(list, line.c_str());
        if (grown == nullptr) throw ClientError("HTTP client cannot build request headers");
        list = grown;
    }
};

// The standard reason phrases (RFC 9110 and the registrations beside it), by status.
constexpr std::pair<unsigned, std::string_view> reason_phrases[] = {
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {103, "Early Hints"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {425, "Too Early"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
};

// An address literal in its canonical text ("::1" for "0:0::1"); empty for anything else.
std::string canonical(const std::string& literal) {
    in6_addr v6{};
    in_addr v4{};
    char text[INET6_ADDRSTRLEN] = {};
    if (::inet_pton(AF_INET, literal.c_str(), &v4) == 1) {
        return ::inet_ntop(AF_INET, &v4, text, sizeof text) != nullptr ? text : "";
    }
    if (::inet_pton(AF_INET6, literal.c_str(), &v6) == 1) {
        return ::inet_ntop(AF_INET6, &v6, text, sizeof text) != nullptr ? text : "";
    }
    return "";
}

// The socket of a connection to one of the allowed addresses (canonical texts); none for any
// other address, which ends that attempt as a failure to connect.
curl_socket_t open_allowed(void* allowed, curlsocktype, curl_sockaddr* address) {
    char text[INET6_ADDRSTRLEN] = {};
    const void* raw = nullptr;
    if (address->family == AF_INET) {
        raw = &reinterpret_cast<const sockaddr_in*>(&address->addr)->sin_addr;
    } else if (address->family == AF_INET6) {
        raw = &reinterpret_cast<const sockaddr_in6*>(&address->addr)->sin6_addr;
    }
    if (raw == nullptr || ::inet_ntop(address->family, raw, text, sizeof text) == nullptr) {
        return CURL_SOCKET_BAD;
    }
    const auto& names = *static_cast<const std::vector<std::string>*>(allowed);
    if (std::find(names.begin(), names.end(), text) == names.end()) return CURL_SOCKET_BAD;
    return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

// "host:port:addr1,addr2" for CURLOPT_RESOLVE, IPv6 literals bracketed.
std::string pin_line(const std::string& host, std::string_view port,
                     const std::vector<std::string>& addresses) {
    std::string line = host + ":" + std::string(port) + ":";
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        if (i > 0) line += ",";
        const auto& address = addresses[i];
        line += address.find(':') != std::string::npos ? "[" + address + "]" : address;
    }
    return line;
}

// Whether curl takes the host of a URL as an address literal, which it never resolves.
bool literal_host(const std::string& host) {
    return host.starts_with('[') || !canonical(host).empty();
}

}  // namespace

CurlHttpClient::CurlHttpClient(std::chrono::milliseconds connect_timeout,
                               std::chrono::milliseconds total_timeout)
    : connect_timeout_(connect_timeout), total_timeout_(total_timeout) {
    static std::once_flag once;
    static CURLcode initialised = CURLE_OK;
    std::call_once(once, [] { initialised = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (initialised != CURLE_OK) throw ClientError("HTTP client cannot be initialised");
}

unsigned CurlHttpClient::post(const std::string& url, const Headers& headers, std::string_view body,
                              const std::vector<std::string>& addresses) const {
    const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(),
                                                                     &curl_easy_cleanup);
    const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
    if (!handle || !parsed) throw ClientError("HTTP client cannot be initialised");
    std::vector<std::string> allowed;
    for (const auto& address : addresses) {
        if (auto text = canonical(address); !text.empty()) allowed.push_back(std::move(text));
    }
    if (allowed.empty()) throw ClientError("HTTP request failed: no address to connect to");
    // The host as curl itself reads the URL is the one pinned, so that no reading of the URL
    // leaves a name for the system's resolver.
    if (curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) {
        throw ClientError("HTTP request failed: URL rejected: " + url);
    }
    char* host_part = nullptr;
    char* port_part = nullptr;
    const bool read =
        curl_url_get(parsed.get(), CURLUPART_HOST, &host_part, 0) == CURLUE_OK &&
        curl_url_get(parsed.get(), CURLUPART_PORT, &port_part, CURLU_DEFAULT_PORT) == CURLUE_OK;
    const std::string host = host_part != nullptr ? host_part : "";
    const std::string port = port_part != nullptr ? port_part : "";
    curl_free(host_part);
    curl_free(port_part);
    if (!read || host.empty()) throw ClientError("HTTP request failed: URL rejected: " + url);
    const bool pin = !literal_host(host);
    const std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> pinned(
        pin ? curl_slist_append(nullptr, pin_line(host, port, allowed).c_str()) : nullptr,
        &curl_slist_free_all);
    if (pin && !pinned) throw ClientError("HTTP client cannot build request headers");
    CURL* curl = handle.get();
    HeaderList lines;
    for (const auto& [name, value] : headers) lines.add(name + ": " + value);
    // Only the headers the caller names: no "Accept" and no "Expect: 100-continue" wait.
    lines.add("Accept:");
    lines.add("Expect:");
    char message[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_CURLU, parsed.get());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    if (pinned) curl_easy_setopt(curl, CURLOPT_RESOLVE, pinned.get());
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, &open_allowed);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, &allowed);
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect_timeout_.count()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(total_timeout_.count()));
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, message);
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, lines.list);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &refuse_body);
    const auto code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // A write error is the refused body: the answer's status line and headers are complete.
    if ((code == CURLE_OK || code == CURLE_WRITE_ERROR) && status > 0) {
        return static_cast<unsigned>(status);
    }
    const auto text = std::string("HTTP request failed: ") +
                      (message[0] != '\0' ? message : curl_easy_strerror(code));
    if (code == CURLE_OPERATION_TIMEDOUT) throw HttpTimeout(text);
    throw ClientError(text);
}

namespace {

struct BodyState {
    const BodySink* sink = nullptr;
    bool stopped = false;
};

std::size_t take_body(char* data, std::size_t size, std::size_t count, void* user) {
    auto& state = *static_cast<BodyState*>(user);
    const auto length = size * count;
    if (state.sink == nullptr || !*state.sink) return 0;
    if (!(*state.sink)(std::string_view(data, length))) {
        state.stopped = true;
        return 0;
    }
    return length;
}

}  // namespace

ProbeAnswer probe_get(const ProbeGet& request, const BodySink& body) {
    static std::once_flag once;
    static CURLcode initialised = CURLE_OK;
    std::call_once(once, [] { initialised = curl_global_init(CURL_GLOBAL_DEFAULT); });
    const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(),
                                                                     &curl_easy_cleanup);
    const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
    if (initialised != CURLE_OK || !handle || !url || request.addresses.empty()) {
        throw ClientError("Cannot initialize probe transport");
    }
    CURL* curl = handle.get();
    // Without server name indication the URL names the address itself; the name is only the
    // Host header.
    const auto& literal = request.addresses.front();
    const auto url_host =
        request.sni ? request.host
                    : (literal.find(':') != std::string::npos ? "[" + literal + "]" : literal);
    const auto bracketed =
        request.sni && url_host.find(':') != std::string::npos ? "[" + url_host + "]" : url_host;
    const auto port = std::to_string(request.port);
    if (curl_url_set(url.get(), CURLUPART_SCHEME, request.secure ? "https" : "http", 0) !=
            CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_HOST, bracketed.c_str(), 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_PORT, port.c_str(), 0) != CURLUE_OK ||
        curl_url_set(url.get(), CURLUPART_PATH, request.path.c_str(), 0) != CURLUE_OK) {
        throw ClientError("Cannot initialize probe transport");
    }
    HeaderList lines;
    // An IPv6 literal needs no pin (and a pin line cannot name it).
    const bool pin = request.sni && request.host.find(':') == std::string::npos;
    const std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> pinned(
        pin ? curl_slist_append(
                  nullptr,
                  pin_line(request.host, std::to_string(request.port), request.addresses).c_str())
            : nullptr,
        &curl_slist_free_all);
    if (pin && !pinned) throw ClientError("Cannot initialize probe transport");
    if (!request.sni) {
        const auto host_port =
            (request.host.find(':') != std::string::npos ? "[" + request.host + "]"
                                                         : request.host) +
            ":" + port;
        lines.add("Host: " + host_port);
    }
    BodyState state{&body};
    char message[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_CURLU, url.get());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(request.connect_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request.total_timeout.count()));
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, message);
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    if (pinned) curl_easy_setopt(curl, CURLOPT_RESOLVE, pinned.get());
    if (lines.list != nullptr) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, lines.list);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &take_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &state);
    const auto code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status > 0 && (code == CURLE_OK || code == CURLE_WRITE_ERROR)) {
        return {static_cast<unsigned>(status), false};
    }
    // The head came but the body broke off.
    if (status > 0 && !state.stopped && body) return {static_cast<unsigned>(status), true};
    const auto text = std::string("HTTP request failed: ") +
                      (message[0] != '\0' ? message : curl_easy_strerror(code));
    if (code == CURLE_OPERATION_TIMEDOUT) throw HttpTimeout(text);
    throw ClientError(text);
}

std::string_view reason_phrase(unsigned status) {
    for (const auto& [code, text] : reason_phrases) {
        if (code == status) return text;
    }
    return {};
}

}  // namespace quoravin::clients::http
