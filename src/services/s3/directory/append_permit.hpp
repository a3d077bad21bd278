// AppendPermit: the right of one running append to a directory-bucket object; at most four
// exist in the process at once. A permit is owned by the append that acquired it (movable,
// not copyable); acquiring and releasing are safe from any thread (one atomic counter).
#pragma once

#include <atomic>
#include <cstdint>

namespace quoravin::services::s3::directory {

// The appends running now.
inline std::atomic<std::uint32_t> APPENDS{0};
inline constexpr std::uint32_t kMaxAppends = 4;

class AppendPermit {
  public:
    // A permit while fewer than four appends run; else "SlowDown" "Append concurrency quota
    // exceeded" (503) at once, without waiting.
    static AppendPermit acquire();
    AppendPermit(AppendPermit&& other) noexcept : held_(other.held_) { other.held_ = false; }
    AppendPermit& operator=(AppendPermit&&) = delete;
    AppendPermit(const AppendPermit&) = delete;
    AppendPermit& operator=(const AppendPermit&) = delete;
    ~AppendPermit() {
        if (held_) APPENDS.fetch_sub(1);
    }

  private:
    AppendPermit() = default;
    bool held_ = true;
};

}  // namespace quoravin::services::s3::directory
