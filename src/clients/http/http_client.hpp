// HttpClient: one outgoing HTTP(S) POST whose answer is read for its status only (the body is
// never read), connecting only to the addresses the caller names for the URL's host. `probe_get` is
// the health probes' GET: built from parts, pinned to given addresses, never verifying the server,
// its body handed over chunk by chunk. CurlHttpClient is the real one over libcurl: http and https
// only, the system's CA store, redirects never followed, no proxy, the host never resolved, a
// connection deadline and a whole-exchange deadline. Implementations are safe to share between
// threads; each call blocks its caller.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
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
    // answer (a 3xx is final). The connection goes to one of `addresses` (IP literals, tried in
    // order) and nowhere else: a host name in the URL stands for them and is never resolved, an
    // address literal in it must be one of them. Throws ClientError naming the fault when no
    // answer came: no connection, no allowed address, a transport or TLS failure, a scheme other
    // than http(s); HttpTimeout when a deadline passed.
    virtual unsigned post(const std::string& url, const Headers& headers, std::string_view body,
                          const std::vector<std::string>& addresses) const = 0;
};

class CurlHttpClient final : public HttpClient {
  public:
    // Throws ClientError when libcurl cannot be set up.
    CurlHttpClient(std::chrono::milliseconds connect_timeout,
                   std::chrono::milliseconds total_timeout);

    unsigned post(const std::string& url, const Headers& headers, std::string_view body,
                  const std::vector<std::string>& addresses) const override;

  private:
    std::chrono::milliseconds connect_timeout_;
    std::chrono::milliseconds total_timeout_;
};

// One health-probe GET. The request is made from these parts, never from a URL text: `host` goes
// into the URL (and so the Host header and the TLS server name) and is pinned to `addresses` (IP
// literals, tried in order) so that the name is never resolved; `sni` false connects to the first
// address literally and sends `host` only as the Host header. No proxy, no redirects, no
// certificate verification.
struct ProbeGet {
    bool secure = false;
    std::string host;
    std::uint16_t port = 80;
    std::string path = "/";  // sent as given: the caller encodes it
    std::vector<std::string> addresses;
    bool sni = true;
    std::chrono::milliseconds connect_timeout{4000};
    std::chrono::milliseconds total_timeout{6000};
};

// What a probe GET got: the status of the answer, and whether reading its body failed.
struct ProbeAnswer {
    unsigned status = 0;
    bool body_failed = false;
};

// Takes each chunk of the body; false stops the transfer (which is then no failure). Null: the
// body is not read at all.
using BodySink = std::function<bool(std::string_view chunk)>;

// Throws ClientError "Cannot initialize probe transport" when no transfer can be set up, and
// ClientError naming the fault when no answer head came (HttpTimeout for a deadline).
ProbeAnswer probe_get(const ProbeGet& request, const BodySink& body);

// The standard reason phrase of a status ("Service Unavailable" for 503); empty for a status
// without one.
std::string_view reason_phrase(unsigned status);

}  // namespace quoravin::clients::http
