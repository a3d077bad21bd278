// Feeds arbitrary texts through the Access Grants scope normalisation in each of its modes and
// through the covering test. A normalised scope within the byte limit is normalised again to
// itself; begins "s3://", stays within the byte limit plus the added "/", covers itself, and a
// wildcard scope covers what its prefix scope covers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "models/error.hpp"
#include "services/s3control/grants/scope.hpp"

namespace grants = quoravin::services::s3control::grants;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const auto split = input.find('\n');
    const auto text = input.substr(0, split);
    const auto other =
        split == std::string_view::npos ? std::string_view() : input.substr(split + 1);
    for (const bool everything : {false, true}) {
        for (const bool exact : {false, true}) {
            std::string normal;
            try {
                normal = grants::scope(text, everything, exact);
            } catch (const quoravin::AwsError& error) {
                if (error.status != 400) std::abort();
                continue;
            }
            if (!normal.starts_with("s3://") || normal.size() > grants::max_scope_bytes + 1) {
                std::abort();
            }
            if (normal.size() <= grants::max_scope_bytes &&
                grants::scope(normal, everything, exact) != normal) {
                std::abort();
            }
            if (!grants::covers(normal, normal, exact) || !grants::covers(normal, normal, false)) {
                std::abort();
            }
            if (normal.ends_with('*')) {
                const auto prefix = normal.substr(0, normal.size() - 1);
                if (grants::covers(prefix, other, false) && !grants::covers(normal, other, false)) {
                    std::abort();
                }
            }
        }
    }
    grants::covers(text, other, false);
    grants::covers(text, other, true);
    return 0;
}
