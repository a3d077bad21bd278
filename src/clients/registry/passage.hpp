// Passage: one HTTP/1.1 exchange with the registry container over its unix socket, the body going
// up and the answer coming down as they are read, never held whole (a layer may be gigabytes).
// Each exchange has a connection of its own ("connection: close"); every read and write waits
// at most `io_limit` for progress. Stateless; safe from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "clients/client_error.hpp"
#include "models/body_stream.hpp"

namespace quoravin::clients::registry {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct Outgoing {
    std::string method;
    std::string target;  // origin form, as received
    // Sent as given; the framing headers (content-length, transfer-encoding, connection) are
    // the passage's own.
    HeaderList headers;
    // The body and its framing: a declared length is sent as such, a body without one in
    // chunks; none sends no body.
    models::body_stream::BodyReader* body = nullptr;
};

struct Incoming {
    std::uint16_t status = 0;
    // As received, without the framing headers ("content-length" stays only on an answer to
    // HEAD, which announces the length).
    HeaderList headers;
    // A body of a declared length arrives through `stream`; any other (chunked, or up to the
    // end of the connection, at most buffered_limit bytes) in `body`.
    std::string body;
    std::shared_ptr<models::body_stream::BodySource> stream;
    std::uint64_t length = 0;
};

inline constexpr std::size_t head_limit = 64 * 1024;
inline constexpr std::size_t buffered_limit = 16 * 1024 * 1024;

// The registry's socket took no connection: nothing of the call was sent.
class RegistryUnreachable : public ClientError {
  public:
    using ClientError::ClientError;
};

// Throws ClientError "registry request failed: …" when no answer head arrives (a stalled or
// broken answer, a head past head_limit, a body past buffered_limit), RegistryUnreachable when
// the socket takes no connection. A request body that fails to read throws what its reader
// throws.
Incoming pass(const std::string& socket_path, const Outgoing& request,
              std::chrono::milliseconds io_limit);

}  // namespace quoravin::clients::registry
