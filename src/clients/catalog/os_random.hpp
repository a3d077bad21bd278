// Bytes from the operating system's cryptographically secure random source (getrandom), for
// keys, nonces and the names of temporary files. Stateless; safe to call from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>

namespace quoravin::clients::catalog {

// Fills `out` completely; false when the kernel refuses (the caller names the failed step).
[[nodiscard]] bool os_random(std::span<unsigned char> out);

// A random version-4 UUID in its 36-character lower-case hyphenated form; none when the random
// source fails.
std::optional<std::string> random_uuid();

}  // namespace quoravin::clients::catalog
