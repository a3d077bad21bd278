// Record marking (RFC 5531 section 11): an RPC message on a TCP stream is a record of one or
// more fragments, each behind a 4-byte header (top bit: last fragment; the rest: its length).
// RecordAssembler collects the bytes of one connection into whole records, refusing any record
// longer than max_record_size before its bytes arrive. Owned by one connection's thread.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace quoravin::clients::nfs3 {

inline constexpr std::size_t max_record_size = 2 * 1024 * 1024;

class RecordAssembler {
  public:
    // Takes received bytes; false when they announce a record past the limit (the connection
    // must then be closed; nothing more is taken).
    bool feed(std::string_view bytes);
    // The next whole record, oldest first.
    std::optional<std::string> next();

  private:
    std::string header_;         // bytes of a fragment header seen so far
    std::string record_;         // the record being assembled
    std::size_t remaining_ = 0;  // bytes left of the current fragment
    bool in_fragment_ = false;
    bool last_ = false;
    bool failed_ = false;
    std::deque<std::string> ready_;
};

// `body` as one record of one fragment.
std::string record_mark(std::string_view body);

}  // namespace quoravin::clients::nfs3
