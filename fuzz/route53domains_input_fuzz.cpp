// Feeds arbitrary bytes to the Route 53 Domains readers of outside text: the first byte picks
// the input record, the rest is its body. Each body reads into its record or is refused with a
// 400; a domain name that parses is two lower-case labels of letters, digits and "-"; the
// listing's time bound and the registration's defaults are refused only with a 400. Anything
// else is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "models/domains/records.hpp"
#include "refusal_allowed.hpp"
#include "routes/route53domains/input.hpp"

namespace {

namespace input = quoravin::routes::route53domains::input;
using quoravin::models::domains::DomainName;

void check_name(std::string_view text) {
    const auto name = DomainName::parse(text).text();
    const auto dot = name.find('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) std::abort();
    if (name.find('.', dot + 1) != std::string::npos) std::abort();
    for (const char c : name) {
        const bool allowed =
            (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
        if (!allowed) std::abort();
    }
    if (DomainName::parse(name).text() != name) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
    quoravin::fuzz::refusal_allowed([&] {
        switch (data[0] % 7) {
            case 0:
                input::decode<input::PageInput>(body);
                break;
            case 1:
                check_name(input::decode<input::DomainInput>(body).domain_name);
                break;
            case 2:
                input::decode<input::OperationInput>(body);
                break;
            case 3:
                input::decode<input::OperationsInput>(body).filter();
                break;
            case 4:
                input::decode<input::NameserversInput>(body);
                break;
            case 5:
                input::decode<input::RegisterInput>(body).into_new_domain();
                break;
            default:
                check_name(body);
                break;
        }
    });
    return 0;
}
