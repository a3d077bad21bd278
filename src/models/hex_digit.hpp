// The value of one hexadecimal digit of either case, as every parser of hexadecimal text reads
// it (percent escapes, JSON "\u" escapes, IPv6 pieces, digests). Pure; safe from any thread.
#pragma once

namespace quoravin::models {

// 0 to 15 for "0"-"9", "a"-"f" and "A"-"F"; -1 for any other byte.
constexpr int hex_digit_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace quoravin::models
