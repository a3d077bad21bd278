// Writing a whole buffer to a descriptor: the loop that every file, pipe and terminal writer of
// the server and its programs shares. Stateless; async-signal-safe (only write(2) and errno).
#pragma once

#include <string_view>

namespace quoravin::clients {

// Writes every byte of `bytes` to `fd`, retrying interrupted and short writes; false when a write
// fails or writes nothing (the descriptor's errno then says why).
[[nodiscard]] bool write_all(int fd, std::string_view bytes) noexcept;

}  // namespace quoravin::clients
