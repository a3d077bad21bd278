// Bodies that move piece by piece instead of whole: a request body an endpoint reads as it goes,
// and a reply body the HTTP server pulls as it writes. Each object belongs to one request and is
// used by one thread at a time (the body source may be handed from the thread that made it to
// the one that writes it, never used by both at once).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "models/request.hpp"

namespace quoravin::models::body_stream {

// The unread body of a request.
class BodyReader {
  public:
    virtual ~BodyReader() = default;
    // Reads at most `size` bytes into `data`; 0 at the end of the body. Throws (a
    // std::exception) when the body cannot be read: the peer went away, stalled past the
    // server's time-out, or broke the framing.
    virtual std::size_t read_some(char* data, std::size_t size) = 0;
    // The declared length ("content-length"), when the request has one.
    virtual std::optional<std::uint64_t> declared_length() const = 0;
};

// The body of a reply, produced while it is written. Its length is announced before the first
// byte, so a source that ends early or fails makes the writer cut the reply short of it.
class BodySource {
  public:
    virtual ~BodySource() = default;
    // Fills `data` with at most `size` bytes and answers how many; 0 at the end. Throws (a
    // std::exception) when the body cannot go on.
    virtual std::size_t read(char* data, std::size_t size) = 0;
    // Sources that hold the body in memory may lend it instead of copying it: `lends` says so,
    // and `lend` then answers a view of the next bytes (at most `size`, at least one unless the
    // body ended), valid until the next call on the source. Fails as `read` does. Empty by
    // default and at the end.
    virtual bool lends() const { return false; }
    virtual std::string_view lend(std::size_t) { return {}; }
};

// An endpoint's answer to a streamed request: the response (its head, and its body when the
// body is buffered) and, for a streamed body, the source of its `length` bytes.
struct StreamReply {
    AwsResponse response;
    std::shared_ptr<BodySource> body;
    std::uint64_t length = 0;

    static StreamReply buffered(AwsResponse response) {
        return StreamReply{std::move(response), nullptr, 0};
    }
    bool streamed() const { return body != nullptr; }
};

}  // namespace quoravin::models::body_stream
