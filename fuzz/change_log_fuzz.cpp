// Feeds arbitrary bytes to the change log's segment reader as a segment file, plain and sealed:
// damaged, truncated and forged blocks must end the scan cleanly, with no allocation beyond the
// bytes present, and judging the rest as a torn tail or not reads only those bytes.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "clients/catalog/log_format.hpp"
#include "clients/catalog/protection.hpp"
#include "models/error.hpp"

namespace catalog = quoravin::clients::catalog;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto protector = [] {
        std::array<unsigned char, catalog::protection::SecretProtector::key_size> key{};
        key.fill(42);
        return catalog::protection::SecretProtector::from_key(key);
    }();
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const catalog::log::SegmentReader reader = [bytes](std::uint64_t offset, std::size_t length,
                                                       std::string& out) {
        if (offset > bytes.size() || length > bytes.size() - offset) return false;
        out.assign(bytes.substr(offset, length));
        return true;
    };
    for (const catalog::protection::SecretProtector* with :
         {static_cast<decltype(protector.get())>(nullptr), protector.get()}) {
        std::size_t records = 0;
        const std::uint64_t end = catalog::log::scan_segment(
            reader, size, 1, size, "123456789012/sqs", with,
            [&](const catalog::log::Block& block) {
                for (const auto record : block.records) records += record.size();
            });
        if (end > size || records > size) __builtin_trap();
        // Judging what follows the scan's end reads nothing past the bytes present (a read
        // there would throw); a scan that reached the end leaves nothing to judge.
        const bool torn = catalog::log::torn_tail(reader, size, end);
        if (end == size && !torn) __builtin_trap();
        (void)catalog::log::good_block_after(reader, size, 1, end, "123456789012/sqs", with);
    }
    return 0;
}
