// Feeds arbitrary bytes to the wire layer of Route 53 health checks and to the checks of a
// health-check configuration: the first byte picks the path, the rest is the body. A body is
// read (the XML checks, the conversion to JSON with its nesting bound) or refused with a 400;
// what it reads writes back as elements; a configuration that passes the checks passes them
// again unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "refusal_allowed.hpp"
#include "routes/route53/health.hpp"
#include "services/route53/health.hpp"

namespace {

namespace wire = quoravin::routes::route53::health;
namespace checks = quoravin::services::route53::health;

void check_config(const nlohmann::json& config) {
    quoravin::fuzz::refusal_allowed([&] {
        const auto normal = checks::normalize_config(config);
        if (checks::normalize_config(normal) != normal) std::abort();
    });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] % 2 == 0) {
        quoravin::fuzz::refusal_allowed([&] {
            const auto input = wire::request_input(body, {{"maxitems", "7"}});
            wire::write_xml("Root", input).render();
            if (input.is_object() && input.contains("HealthCheckConfig")) {
                check_config(input["HealthCheckConfig"]);
            }
        });
    } else {
        const auto config = nlohmann::json::parse(body, nullptr, false);
        if (!config.is_discarded()) check_config(config);
    }
    return 0;
}
