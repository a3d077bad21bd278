// BodyMemory: the bytes that buffered request bodies may take together. Each call holds what its
// body takes while the call lives; past the capacity a body is refused instead of read. Shared by
// every connection thread; safe between threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "routes/server/message.hpp"

namespace quoravin::routes::gateway {

// Bodies buffered at once take at most 512 MiB together.
inline constexpr std::uint64_t default_body_memory = 536'870'912;

class BodyMemory {
  public:
    explicit BodyMemory(std::uint64_t capacity = default_body_memory) : capacity_(capacity) {}
    BodyMemory(const BodyMemory&) = delete;
    BodyMemory& operator=(const BodyMemory&) = delete;

    // What one call holds; given back when it goes.
    class Hold {
      public:
        explicit Hold(const BodyMemory& memory) : memory_(memory) {}
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        ~Hold() { memory_.used_.fetch_sub(held_); }

        // Holds `bytes` more; false (holding nothing more) when the capacity would be passed.
        bool grow(std::uint64_t bytes);
        std::uint64_t held() const { return held_; }

      private:
        const BodyMemory& memory_;
        std::uint64_t held_ = 0;
    };

    // Reads the rest of the body under `limit` as RequestBody::read_all does, holding its bytes
    // in `hold` before they are read: a declared length at once, else as they come. Throws
    // server::BodyError as read_all does, and AwsError "SlowDown" (503) when the memory is
    // taken.
    std::string read(server::RequestBody& body, std::uint64_t limit, Hold& hold) const;

  private:
    std::uint64_t capacity_;
    mutable std::atomic<std::uint64_t> used_{0};
};

}  // namespace quoravin::routes::gateway
