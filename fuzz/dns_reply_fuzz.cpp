// Feeds arbitrary datagrams to the DNS server's reply over a small public zone (an A set, a
// CNAME chain, a loop, a wildcard, a set past 512 bytes). Every datagram of 12 bytes or more
// without QR set gets a reply of at most 512 bytes with its ID, QR and AA set, no authority or
// additional records, and at most one question; shorter ones and responses get none.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "routes/dns/dns_authority.hpp"
#include "test_support/stored_zones.hpp"

namespace {

using namespace quoravin;
using models::route53::DnsName;
using models::route53::RecordSet;
using models::route53::RecordType;

RecordSet fuzz_set(const std::string& name, const std::string& kind,
                   std::vector<std::string> values) {
    RecordSet record;
    record.name = DnsName::parse(name);
    record.kind = RecordType::parse(kind);
    record.ttl = 300;
    record.values = std::move(values);
    return record;
}

const routes::dns::DnsAuthority& authority() {
    static const auto made = [] {
        std::vector<std::string> many;
        for (int n = 1; n <= 40; ++n) many.push_back("127.0.1." + std::to_string(n));
        const auto directory = std::filesystem::temp_directory_path() /
                               ("dns-reply-fuzz-" + std::to_string(::getpid()));
        std::filesystem::create_directories(directory);
        auto zones = test_support::stored_zones(
            {{"example.test",
              {fuzz_set("www.example.test", "A", {"127.0.0.2", "no address"}),
               fuzz_set("a.example.test", "CNAME", {"b.example.test"}),
               fuzz_set("b.example.test", "CNAME", {"www.example.test"}),
               fuzz_set("x.example.test", "CNAME", {"y.example.test"}),
               fuzz_set("y.example.test", "CNAME", {"x.example.test"}),
               fuzz_set("*.apps.example.test", "A", {"127.0.0.9"}),
               fuzz_set("six.example.test", "AAAA", {"::1"}),
               fuzz_set("many.example.test", "A", many)}}},
            directory);
        return std::make_unique<routes::dns::DnsAuthority>(std::move(zones), nullptr, "127.0.0.1");
    }();
    return *made;
}

unsigned count_at(const std::string& bytes, std::size_t at) {
    return (static_cast<unsigned char>(bytes[at]) << 8) | static_cast<unsigned char>(bytes[at + 1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view query(reinterpret_cast<const char*>(data),
                                 std::min<std::size_t>(size, 4096));
    const auto reply = authority().reply(query);
    const bool answered = query.size() >= 12 && (static_cast<unsigned char>(query[2]) & 0x80) == 0;
    if (reply.has_value() != answered) std::abort();
    if (!reply) return 0;
    if (reply->size() < 12 || reply->size() > routes::dns::largest_reply) std::abort();
    if (reply->substr(0, 2) != query.substr(0, 2)) std::abort();
    if ((static_cast<unsigned char>((*reply)[2]) & 0x84) != 0x84) std::abort();
    if (count_at(*reply, 4) > 1 || count_at(*reply, 8) != 0 || count_at(*reply, 10) != 0) {
        std::abort();
    }
    if (count_at(*reply, 4) == 0 && (reply->size() != 12 || count_at(*reply, 6) != 0)) std::abort();
    return 0;
}
