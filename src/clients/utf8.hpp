// UTF-8 validation of untrusted bytes (file names, stored texts). Pure functions; thread-safe.
#pragma once

#include <string_view>

namespace quoravin::clients {

// True when `text` is well-formed UTF-8: no overlong forms, no surrogates, nothing past U+10FFFF.
bool valid_utf8(std::string_view text);

}  // namespace quoravin::clients
