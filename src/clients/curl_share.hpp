// CurlShare: the connection and name cache that every request of one libcurl-based HTTP client
// shares, with the locks libcurl asks for; building the first one initialises libcurl. Owned by
// its client; its requests may run on any threads at once.
#pragma once

#include <curl/curl.h>

#include <array>
#include <mutex>

namespace quoravin::clients {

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

}  // namespace quoravin::clients
