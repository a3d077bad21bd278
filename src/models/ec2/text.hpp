// Text with a length cap in bytes, for failure messages and event details that come from host
// tools and must not grow without bound. A plain value, safe to copy and share once made.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quoravin::models::ec2::text {

// The caps in use.
inline constexpr std::size_t reason_cap = 1024;        // state reasons, console-output failures
inline constexpr std::size_t event_detail_cap = 16384; // instance event details
inline constexpr std::size_t preflight_cap = 512;      // the LXD preflight message

class CappedText {
  public:
    // `text` whole when it fits in `cap` bytes; otherwise its first cap − 15 bytes (none below a
    // cap of 16), moved back to a character boundary, followed by the 15-byte marker
    // "… (truncated)". A cap below 15 still gives the marker alone.
    CappedText(std::string_view text, std::size_t cap);

    const std::string& str() const { return text_; }
    std::string take() && { return std::move(text_); }

    bool operator==(const CappedText&) const = default;

  private:
    std::string text_;
};

}  // namespace quoravin::models::ec2::text
