// InvocationChannel: the seam through which the warm pool hands one invocation payload to the
// runtime interface of a function container and gets the function's answer. HttpChannel posts it
// over plain HTTP with libcurl, keeping connections alive in one cache shared by all calls, so a
// warm container is reached without a new connection. Implementations are shared between
// threads; any number of posts may run at once. A post sends its request at most once: when a kept
// connection dies after it was given the request and before the answer, the post fails.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quoravin::clients::invocation_channel {

// The largest reply body read; past it the post fails with `TooLarge`.
inline constexpr std::size_t max_reply_bytes = 6'291'556;

// What the function answered, whatever the status.
struct ChannelReply {
    std::string body;
    // The "x-amz-function-error" header when it holds only tabs and visible ASCII.
    std::optional<std::string> function_error;
    std::uint16_t status = 0;
};

// Why no answer came.
struct ChannelFailure {
    enum class Kind {
        // No connection, or it failed before the whole request was sent: nothing ran.
        Unreachable,
        // The time limit ran out, waiting for the answer or reading it.
        TimedOut,
        // Anything else, also a connection lost after the request was sent.
        Failed,
        // The reply body passed max_reply_bytes.
        TooLarge,
    };
    Kind kind = Kind::Failed;
    std::string text;  // the HTTP client's description; empty for TimedOut
};

using ChannelResult = std::variant<ChannelReply, ChannelFailure>;
using Headers = std::vector<std::pair<std::string, std::string>>;

class InvocationChannel {
  public:
    virtual ~InvocationChannel() = default;
    // Posts `payload` to `url` with `headers` (a value with control characters is left out);
    // `limit` covers the whole exchange. Never throws.
    virtual ChannelResult post(const std::string& url, std::string_view payload,
                               std::chrono::milliseconds limit, const Headers& headers) const = 0;
};

class HttpChannel final : public InvocationChannel {
  public:
    // Throws ClientError "cannot build HTTP client: …" when libcurl cannot be set up.
    HttpChannel();
    ~HttpChannel() override;
    HttpChannel(const HttpChannel&) = delete;
    HttpChannel& operator=(const HttpChannel&) = delete;

    ChannelResult post(const std::string& url, std::string_view payload,
                       std::chrono::milliseconds limit, const Headers& headers) const override;

  private:
    struct Shared;
    std::unique_ptr<Shared> shared_;
};

}  // namespace quoravin::clients::invocation_channel
