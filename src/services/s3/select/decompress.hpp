// The decoders of compressed Select input: gzip (every member of the text) and bzip2 (every
// stream), each stopping one byte past the input limit. Pure functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace quoravin::services::s3::select {

inline constexpr std::size_t max_input_bytes = 33'554'432;

enum class Compression { None, Gzip, Bzip2 };

// `bytes` decoded. Throws "TruncatedInput" when they do not decode and "OverMaxRecordSize"
// when they decode to more than 32 MiB.
std::string decompress(std::string_view bytes, Compression compression);

}  // namespace quoravin::services::s3::select
