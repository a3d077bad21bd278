// What the console's client and its screens share below the terminal layer: the explicit
// credentials of a client and terminal-safe display of untrusted text. Stateless; safe from any
// thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quoravin::models::console_text {

// Explicit AWS credentials of a client; the key id and the secret are never empty.
struct Credentials {
    std::string access_key_id;
    std::string secret_access_key;
    std::optional<std::string> session_token;
};

// At most 8192 characters of `text` (invalid UTF-8 decoded lossily), control and bidirectional
// formatting characters shown as "\u{hex}", with "… [truncated]" appended when characters were
// dropped.
std::string safe(std::string_view text);

}  // namespace quoravin::models::console_text
