// The path rules of a file system's node tree: the check that a relative path stays inside the
// file system, the creation of the missing directories of a path, and the octal permission text
// of an access point's root directory. Plain functions, safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "models/s3files/state.hpp"

namespace quoravin::services::s3files {

// Throws "ValidationException" "Unsafe filesystem path" (400) for a path that begins with "/",
// holds a NUL byte or a backslash, or has a segment "." or ".."; the empty path passes.
void safe_relative(std::string_view path);

// `path` with every trailing "/" removed (`leading` too: also every leading one).
std::string_view trim_slashes(std::string_view path, bool leading);

// Makes every missing directory of `path` exist in `nodes`: those before its last "/" with mode
// 0777, those after it with `mode`, each taking `next_inode` (which then grows by 1). Existing
// directories are left as they are. Throws "ValidationException" "Directory collides with file"
// (400) when a prefix names a file or a deleted node; directories made before stay in `nodes`.
void ensure_dirs(models::s3files::Nodes& nodes, std::string_view path, std::uint64_t& next_inode,
                 std::int64_t now, std::uint32_t mode);

// The value of an optional "+", then one or more digits 0 to 7, fitting in 32 bits; none for any
// other text.
std::optional<std::uint32_t> octal_value(std::string_view text);
// `octal_value`; none throws "ValidationException" "Invalid octal mode" (400). Above 0777:
// "Invalid permissions" (400).
std::uint32_t parse_octal_mode(std::string_view text);

}  // namespace quoravin::services::s3files
