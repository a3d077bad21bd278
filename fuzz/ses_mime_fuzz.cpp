// Feeds arbitrary bytes to the SES mail text functions: validate_raw, header(s), strip_bcc,
// address, author_addresses and render must each pass or refuse with a 400 AwsError. A message that
// validate_raw accepts keeps a From header after strip_bcc, which leaves no Bcc header behind and
// changes nothing after the separator; an address that `address` accepts parses to itself.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "models/error.hpp"
#include "services/ses/mime.hpp"

using namespace quoravin;
namespace mime = services::ses::mime;

namespace {

template <class Step>
void refusal_allowed(Step&& step) {
    try {
        step();
    } catch (const AwsError& error) {
        if (error.status != 400) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    bool valid = false;
    refusal_allowed([&] {
        mime::validate_raw(input);
        valid = true;
    });
    auto stripped = mime::strip_bcc(input);
    if (auto end = input.find("\r\n\r\n"); end != std::string_view::npos) {
        if (mime::header(stripped, "Bcc")) __builtin_trap();
        if (!std::string_view(stripped).ends_with(input.substr(end + 4))) __builtin_trap();
    } else if (stripped != input) {
        __builtin_trap();
    }
    if (valid && !mime::header(stripped, "From")) __builtin_trap();
    refusal_allowed([&] {
        auto bare = mime::address(input);
        if (mime::address(bare) != bare) __builtin_trap();
    });
    // The first of every From header is what `header` reads, and each author parses to itself.
    const auto froms = mime::headers(input, "From");
    if (mime::header(input, "From") !=
        (froms.empty() ? std::nullopt : std::optional<std::string>(froms[0])))
        __builtin_trap();
    refusal_allowed([&] {
        for (const auto& author : mime::author_addresses(input)) {
            if (mime::address(author) != author) __builtin_trap();
        }
    });
    // The input split once at NUL: a template text and its data.
    auto cut = input.find('\0');
    auto text = std::string(input.substr(0, cut));
    auto values = cut == std::string_view::npos ? std::string_view("{}") : input.substr(cut + 1);
    refusal_allowed([&] {
        nlohmann::json record{{"Subject", text}, {"Text", text}};
        mime::render(record, values);
    });
    return 0;
}
