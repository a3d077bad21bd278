// Feeds arbitrary texts to the S3 Tables listing pages as a "continuationToken": `page` either
// answers a page that starts within the items (with a next token exactly when items remain,
// which the same listing then takes), or refuses with its one 400 "Invalid S3 Tables request".
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "models/error.hpp"
#include "routes/s3tables/requests.hpp"
#include "services/s3tables/checks.hpp"

namespace s3tables = quoravin::services::s3tables;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    constexpr std::uint64_t revision = 7;
    constexpr std::string_view label = "namespaces/arn:aws:s3tables:us-east-1:1:bucket/b";
    const auto listing = [&] {
        std::vector<nlohmann::json> items;
        for (int n = 0; n < 5; ++n) items.push_back(n);
        return items;
    };
    try {
        const auto request = [](const std::string& token) {
            return quoravin::routes::s3tables::decode::page(
                {{"continuationToken", token}, {"maxNamespaces", 2}}, "maxNamespaces");
        };
        const auto cut =
            s3tables::page(revision, request(std::string(text)), label, {}, {}, listing());
        if (cut.items.size() > 2) __builtin_trap();
        if (cut.continuation_token) {
            const auto next = s3tables::page(revision, request(*cut.continuation_token), label, {},
                                             {}, listing());
            if (next.items.empty()) __builtin_trap();
        }
    } catch (const quoravin::AwsError& error) {
        if (error.code != "BadRequestException" || error.status != 400) __builtin_trap();
    }
    return 0;
}
