/*
 * Wraps libcurl's C interface, whose callbacks reach C++ state through untyped user pointers.
 * Building a share runs the global initialisation first, then gives libcurl callbacks that lock
 * the share's own mutexes. The SendOnce flags are written by two callbacks while a transfer runs,
 * so they tell the outcome only once it has ended. The header helpers work on views and allocate
 * nothing.
 */
#include "clients/curl_share.hpp"

#include <string>

#include "clients/client_error.hpp"

namespace quoravin::clients {

namespace {

using Locks = std::array<std::mutex, CURL_LOCK_DATA_LAST>;

// The access kind is ignored: readers lock exclusively too, which suits the unlock callback, as it
// isn't told the kind.
void lock_shared(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Locks*>(user)->at(static_cast<std::size_t>(data)).lock();
}

void unlock_shared(CURL*, curl_lock_data data, void* user) {
    static_cast<Locks*>(user)->at(static_cast<std::size_t>(data)).unlock();
}

}  // namespace

void initialise_curl() {
    static std::once_flag global;
    static CURLcode initialised = CURLE_OK;
    // The result is stored, not thrown, so the flag counts as done and later calls report the same
    // failure without trying again.
    std::call_once(global, [] { initialised = curl_global_init(CURL_GLOBAL_DEFAULT); });
    if (initialised != CURLE_OK) {
        throw ClientError(std::string("cannot build HTTP client: ") +
                          curl_easy_strerror(initialised));
    }
}

CurlShare::CurlShare() {
    initialise_curl();
    share_ = curl_share_init();
    if (share_ == nullptr ||
        curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, lock_shared) != CURLSHE_OK ||
        curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, unlock_shared) != CURLSHE_OK ||
        curl_share_setopt(share_, CURLSHOPT_USERDATA, &locks_) != CURLSHE_OK ||
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) != CURLSHE_OK ||
        curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) != CURLSHE_OK) {
        // The destructor doesn't run when a constructor throws, so the handle is freed here.
        if (share_ != nullptr) curl_share_cleanup(share_);
        throw ClientError("cannot build HTTP client: the connection cache cannot be shared");
    }
}

CurlShare::~CurlShare() { curl_share_cleanup(share_); }

// The result points into `line`. "ETag: abc\r\n" with "etag" gives "abc"; "ETag:" gives an empty
// value, not nullopt.
std::optional<std::string_view> header_value(std::string_view line, std::string_view lower_name) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return std::nullopt;
    const auto name = line.substr(0, colon);
    if (name.size() != lower_name.size()) return std::nullopt;
    for (std::size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower_name[i]) return std::nullopt;
    }
    auto value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' ||
                              value.back() == ' ' || value.back() == '\t')) {
        value.remove_suffix(1);
    }
    return value;
}

bool header_text(std::string_view value) {
    for (unsigned char c : value) {
        if (c != '\t' && (c < 32 || c > 126)) return false;
    }
    return true;
}

namespace {

// libcurl calls this once a connection is ready, just before sending: the first call passes, a
// second aborts the transfer.
int before_request(void* user, char*, char*, int, int) {
    auto& once = *static_cast<SendOnce*>(user);
    if (!once.request_given) {
        once.request_given = true;
        return CURL_PREREQFUNC_OK;
    }
    once.resend_refused = true;
    return CURL_PREREQFUNC_ABORT;
}

int new_socket(void* user, curl_socket_t, curlsocktype) {
    auto& once = *static_cast<SendOnce*>(user);
    // Until the request is given, connecting may open several sockets, such as one per address
    // tried.
    if (!once.request_given) return CURL_SOCKOPT_OK;
    once.resend_refused = true;
    return CURL_SOCKOPT_ERROR;
}

}  // namespace

// Both hooks are needed: a reused connection opens no socket, so only the pre-request hook sees
// it. `once` must outlive the transfer.
void send_once(CURL* curl, SendOnce& once) {
    curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, before_request);
    curl_easy_setopt(curl, CURLOPT_PREREQDATA, &once);
    curl_easy_setopt(curl, CURLOPT_SOCKOPTFUNCTION, new_socket);
    curl_easy_setopt(curl, CURLOPT_SOCKOPTDATA, &once);
}

void capture_answer(CURL* curl, curl_slist* headers, curl_write_callback take_header,
                    curl_write_callback take_body, void* answer, char* error_text) {
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, take_header);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, answer);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, take_body);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, answer);
    // The buffer must hold at least CURL_ERROR_SIZE bytes.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_text);
}

}  // namespace quoravin::clients
