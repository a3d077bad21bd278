// Presents arbitrary bytes as the fields of a delegation request and as account properties: the
// checks either accept or refuse with InvalidInput, never anything else, and an accepted request
// keeps its texts within the checked bounds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "models/error.hpp"
#include "services/iam/standalone/records.hpp"

namespace standalone = quoravin::services::iam::standalone;

namespace {

// The input split at NUL bytes into at most `count` fields (missing ones empty).
std::vector<std::string> fields(std::string_view text, std::size_t count) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (out.size() + 1 < count) {
        const auto end = text.find('\0', start);
        if (end == std::string_view::npos) break;
        out.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    out.emplace_back(text.substr(std::min(start, text.size())));
    out.resize(count);
    return out;
}

template <class F>
void only_invalid_input(F&& check) {
    try {
        check();
    } catch (const quoravin::AwsError& error) {
        if (error.code != "InvalidInput" || error.status != 400) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto f = fields(text, 10);
    standalone::NewDelegation delegation;
    delegation.description = f[0];
    delegation.notification = f[1];
    delegation.workflow = f[2];
    delegation.duration = static_cast<std::int64_t>(f[3].size()) * 997 - 100;
    delegation.permissions.template_arn = f[4];
    if (!f[5].empty()) delegation.permissions.parameters.push_back({f[5], f[6], {f[7]}});
    if (!f[8].empty()) delegation.redirect = f[8];
    if (!f[9].empty()) delegation.owner_account = f[9];
    only_invalid_input([&] {
        standalone::validate_delegation(delegation, "123456789012");
        if (delegation.duration < 300 || delegation.duration > 43200) std::abort();
        if (delegation.redirect && delegation.redirect->size() > 255) std::abort();
    });
    standalone::Properties properties;
    for (std::size_t i = 0; i + 1 < f.size(); i += 2) properties[f[i]] = f[i + 1];
    only_invalid_input([&] { standalone::validate_properties(properties); });
    only_invalid_input([&] { standalone::validate_arn(text, "delegation-template/"); });
    return 0;
}
