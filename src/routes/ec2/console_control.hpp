// The console's control messages (text messages from the client) and the reason text of a Close
// frame. Plain functions over plain values; safe from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace quoravin::routes::ec2::console {

// {"type":"resize","cols":C,"rows":R}: set the terminal's size (not yet checked against the
// console's limits).
struct Resize {
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
    bool operator==(const Resize&) const = default;
};

// A message from the client, tagged by its "type" member. One kind so far.
using Control = std::variant<Resize>;

// The message in `text`, or none when it is not a valid control message. Two forms:
//  - an object with the string member "type" and the kind's members, in any order; other
//    members are ignored, a member given twice makes it invalid;
//  - an array of the tag (a string) and the kind's members in order (cols, rows); further
//    elements are ignored.
// Numbers must be unsigned 16-bit integers; only white space may follow the message.
std::optional<Control> parse_control(std::string_view text);

// The longest a Close frame's reason is: its control frame holds 125 bytes, two are the code.
inline constexpr std::size_t close_reason_limit = 120;

// `message` cut to at most `close_reason_limit` bytes at a UTF-8 character boundary.
std::string close_reason(std::string_view message);

}  // namespace quoravin::routes::ec2::console
