// Feeds arbitrary bytes to the readers of Route 53 request bodies and to the DNS name parser: the
// first byte picks the reader, the rest is the body (or the name). Every reader passes or
// refuses with a 400; a name that parses is in normal form, parses again to itself and holds no
// control byte; every record set read holds parsed names only.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "models/route53/names.hpp"
#include "refusal_allowed.hpp"
#include "routes/route53/input.hpp"

namespace {

namespace input = quoravin::routes::route53::input;
using quoravin::models::route53::DnsName;

void check_name(const DnsName& name) {
    const auto& text = name.text();
    if (text.size() < 2 || text.size() > 254 || text.back() != '.') std::abort();
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || (c >= 'A' && c <= 'Z') || c == '*') std::abort();
    }
    if (DnsName::parse(text) != name) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
    quoravin::fuzz::refusal_allowed([&] {
        switch (data[0] % 6) {
            case 0: {
                const auto zone = input::create_zone(body);
                check_name(zone.name);
                break;
            }
            case 1:
                input::zone_comment(body);
                break;
            case 2: {
                const auto batch = input::change_batch(body);
                for (const auto& change : batch.changes) {
                    check_name(change.record.name);
                    if (change.record.alias) check_name(change.record.alias->dns_name);
                    if (change.record.set_identifier && change.record.set_identifier->empty()) {
                        std::abort();
                    }
                }
                break;
            }
            case 3:
                input::vpc_change(body);
                break;
            case 4:
                input::tag_changes(body);
                break;
            default:
                check_name(DnsName::parse(body));
        }
    });
    return 0;
}
