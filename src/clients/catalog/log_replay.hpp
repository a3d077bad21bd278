// Start-up reading of a change log: finds the segment files of one catalog, works out from their
// headers how much of each counts, and hands every record to the caller in log order. Stateless
// functions, safe from any thread; a log is replayed once, before it takes changes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clients/catalog/log_format.hpp"

namespace quoravin::clients::catalog::log {

// "<name>.log.<generation>": the generation is decimal without a leading zero, 1 or more.
std::string segment_file_name(std::string_view name, std::uint64_t generation);
// The generation of a segment file of catalog `name`, or none for any other file.
std::optional<std::uint64_t> segment_generation(std::string_view file_name, std::string_view name);
// Whether the file is a segment of any catalog.
bool is_segment_file_name(std::string_view file_name);

struct SegmentFile {
    std::uint64_t generation = 0;
    std::filesystem::path path;
};

// The segments of `name` in `directory`, ascending by generation. Throws AwsError
// "Cannot read catalog log".
std::vector<SegmentFile> list_segments(const std::filesystem::path& directory,
                                       std::string_view name);

struct Replayed {
    std::uint64_t last_generation = 0;  // the highest generation on disk; 0 when none
    Predecessor tail;                   // what the next segment names as the one before it
    std::uint64_t last_sequence = 0;    // of the last record replayed; 0 when none
    std::uint64_t bytes = 0;            // record bytes replayed
};

// Replays every segment in order. The newest segment with a header is read up to its first bad
// block when that is a torn tail (`torn_tail`, and no good block after it); segments a later
// header voids are skipped, and so are later ones whose header never reached disk (empty, or a
// torn tail from the start); any other segment must hold good blocks up to the length its
// successor names, or to its end. A whole block that fails its check is never a tail.
// Anything else refuses the start and changes nothing: AwsError "Catalog log is corrupt: <file>
// at offset <n>", the offset of the first bad block.
// A log whose first segment names one before it began after a checkpoint: without one
// (`checkpointed` false) replaying it would drop every change the checkpoint held, so the start
// is refused: AwsError "Catalog checkpoint missing: <name>.json (<segment> begins at change <n>)"
// (or "begins after <segment>" when it holds no change).
Replayed replay_segments(const std::filesystem::path& directory, std::string_view name,
                         std::string_view name_space, const protection::SecretProtector* protector,
                         bool checkpointed,
                         const std::function<void(std::string_view record)>& apply);

}  // namespace quoravin::clients::catalog::log
