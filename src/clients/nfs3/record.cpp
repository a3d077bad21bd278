/*
 * Cuts a byte stream into RPC records and puts the mark before a record going out. feed()
 * alternates between header bytes and fragment bytes and keeps its place in the members, so the
 * stream may be split at any point. Finished records queue until next() takes them in order of
 * arrival.
 */
#include "clients/nfs3/record.hpp"

#include <algorithm>
#include <cstdint>

namespace quoravin::clients::nfs3 {

bool RecordAssembler::feed(std::string_view bytes) {
    if (failed_) return false;
    while (!bytes.empty()) {
        if (!in_fragment_) {
            const std::size_t take = std::min<std::size_t>(4 - header_.size(), bytes.size());
            header_.append(bytes.substr(0, take));
            bytes.remove_prefix(take);
            if (header_.size() < 4) break;
            const auto* p = reinterpret_cast<const unsigned char*>(header_.data());
            const std::uint32_t mark = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                                       (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
            header_.clear();
            last_ = (mark & 0x80000000u) != 0;
            remaining_ = mark & 0x7fffffffu;
            // record_ is never over the limit, so the subtraction cannot wrap. With 2097151 bytes
            // collected, a 2-byte fragment is refused because there is room for 1.
            if (remaining_ > max_record_size - record_.size()) {
                failed_ = true;
                return false;
            }
            in_fragment_ = true;
        }
        // An empty fragment takes nothing here and still ends below, in the same pass as its
        // header.
        const std::size_t take = std::min(remaining_, bytes.size());
        record_.append(bytes.substr(0, take));
        bytes.remove_prefix(take);
        remaining_ -= take;
        if (remaining_ == 0) {
            in_fragment_ = false;
            if (last_) {
                ready_.push_back(std::move(record_));
                // A moved-from string has no promised content, so the next record starts from an
                // explicit clear.
                record_.clear();
            }
        }
    }
    return true;
}

std::optional<std::string> RecordAssembler::next() {
    if (ready_.empty()) return std::nullopt;
    std::string record = std::move(ready_.front());
    ready_.pop_front();
    return record;
}

std::string record_mark(std::string_view body) {
    const auto size = static_cast<std::uint32_t>(body.size()) | 0x80000000u;
    std::string out;
    out.reserve(body.size() + 4);
    out.push_back(static_cast<char>(size >> 24));
    out.push_back(static_cast<char>(size >> 16));
    out.push_back(static_cast<char>(size >> 8));
    out.push_back(static_cast<char>(size));
    out.append(body);
    return out;
}

}  // namespace quoravin::clients::nfs3
