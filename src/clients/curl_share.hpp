// CurlShare: the connection and name cache that every request of one libcurl-based HTTP client
// shares, with the locks libcurl asks for; building the first one initialises libcurl. Owned by
// its client; its requests may run on any threads at once. Also the reading of the header lines
// that such clients' header callbacks see.
#pragma once

#include <curl/curl.h>

#include <array>
#include <mutex>
#include <optional>
#include <string_view>

namespace quoravin::clients {

// Initialises libcurl for the whole process on the first call; throws ClientError "cannot build
// HTTP client: …" when that failed (on this call or an earlier one). Safe from any thread.
void initialise_curl();

class CurlShare {
  public:
    // Throws ClientError "cannot build HTTP client: …".
    CurlShare();
    ~CurlShare();
    CurlShare(const CurlShare&) = delete;
    CurlShare& operator=(const CurlShare&) = delete;

    // For CURLOPT_SHARE.
    CURLSH* get() const { return share_; }

  private:
    CURLSH* share_ = nullptr;
    std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
};

// The guard of a request that must reach its peer at most once. libcurl sends a request again
// on a fresh connection when a kept one died before any answer, but the peer may have acted on
// it: once a connection was given the request, neither a new connection nor another kept one
// may take it, and `resend_refused` tells that one tried. One per transfer, installed on its
// handle by `send_once`.
struct SendOnce {
    bool request_given = false;
    bool resend_refused = false;
};
void send_once(CURL* curl, SendOnce& once);

// Installs on a transfer the request's header list, the callbacks that take the answer's header
// lines and body (each handed `answer`) and the buffer of libcurl's error text; all must outlive
// the transfer.
void capture_answer(CURL* curl, curl_slist* headers, curl_write_callback take_header,
                    curl_write_callback take_body, void* answer, char* error_text);

// The value of a header line named `lower_name` (a lower-case name, compared without ASCII
// case), its blanks and line end trimmed; nothing for a line of another name or no header.
std::optional<std::string_view> header_value(std::string_view line, std::string_view lower_name);

// Visible ASCII, blanks and tabs: what a header value may hold.
bool header_text(std::string_view value);

}  // namespace quoravin::clients
