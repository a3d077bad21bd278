// The URL Standard's percent-encode sets and percent-decoding, shared by the URL parser's
// states and its host parser. Stateless functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace quoravin::models::url::text {

enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo };

// True when the byte is in the set (every byte of 0x7F and above is).
bool in_set(unsigned char byte, EncodeSet set);

// Appends `bytes` to `out`, each byte of the set written "%XX" in upper-case hexadecimal.
void percent_encode(std::string& out, std::string_view bytes, EncodeSet set);

// "%XX" sequences replaced by their byte; a "%" not followed by two hexadecimal digits stays.
// Under `plus_is_space` (form encoding), each "+" is a space too.
std::string percent_decode(std::string_view text, bool plus_is_space = false);

}  // namespace quoravin::models::url::text
