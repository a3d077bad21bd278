// CRC-32C (Castagnoli, reflected polynomial 0x82F63B78), as used by S3 checksums and by the
// catalog change log's block frames. Stateless functions (the processor's CRC32 instruction
// where it has one, else constant tables), safe from any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace quoravin::models {

// Continues a running CRC-32C over `bytes`; start with 0. crc32c("123456789") is 0xE3069283,
// and crc32c(b, crc32c(a)) equals crc32c(a + b).
std::uint32_t crc32c(std::string_view bytes, std::uint32_t crc = 0);
// The same from tables, which `crc32c` uses where the processor has no CRC32 instruction.
std::uint32_t crc32c_portable(std::string_view bytes, std::uint32_t crc = 0);

}  // namespace quoravin::models
