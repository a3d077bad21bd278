// HttpClient: one outgoing HTTP(S) POST whose answer is read for its status only (the body is
// never read). CurlHttpClient is the real one over libcurl: http and https only, the system's
// CA store, redirects never followed, a connection deadline and a whole-exchange deadline.
// Implementations are safe to share between threads; each call blocks its caller.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "clients/client_error.hpp"

namespace quoravin::clients::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The ClientError of a request that a deadline ended before any answer came: no connection
// within the connection deadline, or no answer within the whole-exchange one.
class HttpTimeout : public ClientError {
  public:
    using ClientError::ClientError;
};

class HttpClient {
  public:
    virtual ~HttpClient() = default;

    // Sends `body` to `url` with `headers` in their order and answers the status of the final
    // answer (a 3xx is final). Throws ClientError naming the fault when no answer came: no
    // connection, a transport or TLS failure, a scheme other than http(s); HttpTimeout when a
    // deadline passed.
    virtual unsigned post(const std::string& url, const Headers& headers,
                          std::string_view body) const = 0;
};

class CurlHttpClient final : public HttpClient {
  public:
    // Throws ClientError when libcurl cannot be set up.
    CurlHttpClient(std::chrono::milliseconds connect_timeout,
                   std::chrono::milliseconds total_timeout);

    unsigned post(const std::string& url, const Headers& headers,
                  std::string_view body) const override;

  private:
    std::chrono::milliseconds connect_timeout_;
    std::chrono::milliseconds total_timeout_;
};

// The standard reason phrase of a status ("Service Unavailable" for 503); empty for a status
// without one.
std::string_view reason_phrase(unsigned status);

}  // namespace quoravin::clients::http
