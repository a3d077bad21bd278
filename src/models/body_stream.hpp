// Bodies that move piece by piece instead of whole: a request body an endpoint reads as it goes,
// and a reply body the HTTP server pulls as it writes. Each object belongs to one request and is
// used by one thread at a time (the body source may be handed from the thread that made it to
// the one that writes it, never used by both at once).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "models/request.hpp"

namespace quoravin::models::body_stream {

// The least a peer must move while it holds a share of a shared pool: `rate` bytes a second,
// owed for every `window` of waiting on it once `grace` has passed since the first wait. Only
// time spent waiting on the peer counts, never the server's own work between reads or writes.
// A rate of 0 asks for nothing.
struct FlowFloor {
    std::uint64_t rate = 0;
    std::chrono::milliseconds grace{0};
    std::chrono::milliseconds window{1'000};
};

// A body or reply that fell below the floor it was held to: the share it held is taken back.
class BelowFloor : public std::runtime_error {
  public:
    BelowFloor() : std::runtime_error("Peer moved bytes below the minimum rate") {}
};

// The unread body of a request.
class BodyReader {
  public:
    virtual ~BodyReader() = default;
    // Reads at most `size` bytes into `data`; 0 at the end of the body. Throws (a
    // std::exception) when the body cannot be read: the peer went away, stalled past the
    // server's time-out, or broke the framing; BelowFloor when it falls below the floor it
    // is held to.
    virtual std::size_t read_some(char* data, std::size_t size) = 0;
    // The declared length ("content-length"), when the request has one.
    virtual std::optional<std::uint64_t> declared_length() const = 0;
    // Holds the rest of the body to `floor` (replacing any floor given before). Bodies that
    // are not read from a peer ignore it.
    virtual void hold_to(const FlowFloor& floor) { (void)floor; }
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
    // The floor the peer must keep to while it takes this body; a peer that takes it slower is
    // cut off. None by default.
    virtual std::optional<FlowFloor> floor() const { return std::nullopt; }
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
