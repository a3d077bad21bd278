// BodyMemory: the bytes that buffered request bodies may take together. Each call holds what its
// body has brought so far, while the call lives: a declared length takes nothing until its bytes
// come. Past the capacity a body is refused instead of read further; the last eighth is kept for
// trusted callers (a key the server knows), and a body that comes slower than the floor lets
// its bytes go. Shared by every connection thread; safe between threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "models/body_stream.hpp"
#include "routes/server/message.hpp"

namespace quoravin::routes::gateway {

// Bodies buffered at once take at most 512 MiB together.
inline constexpr std::uint64_t default_body_memory = 536'870'912;
// A buffered body moves at least 64 KiB a second, owed every 4 s after a grace of 2 s.
inline constexpr models::body_stream::FlowFloor default_body_floor{
    65'536, std::chrono::milliseconds(2'000), std::chrono::milliseconds(4'000)};

class BodyMemory {
  public:
    explicit BodyMemory(std::uint64_t capacity = default_body_memory,
                        models::body_stream::FlowFloor floor = default_body_floor)
        : capacity_(capacity), floor_(floor) {}
    BodyMemory(const BodyMemory&) = delete;
    BodyMemory& operator=(const BodyMemory&) = delete;

    // What one call holds; given back when it goes. Only a `trusted` hold may take the reserve.
    class Hold {
      public:
        Hold(const BodyMemory& memory, bool trusted) : memory_(memory), trusted_(trusted) {}
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        ~Hold() { memory_.used_.fetch_sub(held_); }

        // Holds `bytes` more; false (holding nothing more) when the capacity open to this hold
        // would be passed.
        bool grow(std::uint64_t bytes);
        std::uint64_t held() const { return held_; }

      private:
        const BodyMemory& memory_;
        bool trusted_;
        std::uint64_t held_ = 0;
    };

    // Reads the rest of the body under `limit` as RequestBody::read_all does, holding the
    // memory its bytes take in `hold` as they come, and holding the body to the floor. Throws
    // server::BodyError as read_all does, and AwsError "SlowDown" (503) when the memory is
    // taken or the body falls below the floor.
    std::string read(server::RequestBody& body, std::uint64_t limit, Hold& hold) const;

    // The bytes that only trusted holds may take.
    std::uint64_t reserve() const { return capacity_ / 8; }

  private:
    std::uint64_t capacity_;
    models::body_stream::FlowFloor floor_;
    mutable std::atomic<std::uint64_t> used_{0};
};

}  // namespace quoravin::routes::gateway
