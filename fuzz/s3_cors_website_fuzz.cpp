// Feeds arbitrary bytes as a CORSConfiguration and a WebsiteConfiguration document, as stored CORS
// text that the response side parses without validation, and as the parts of a preflight. Every
// refusal is the one error each reader names; an accepted website document's redirects and rule
// matching never fail.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "models/xml_reader.hpp"
#include "services/s3/cors/cors.hpp"
#include "services/s3/website/configuration.hpp"

namespace cors = quoravin::services::s3::cors;
namespace website = quoravin::services::s3::website;
using quoravin::models::error::AwsError;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    if (const auto document = quoravin::models::xml_reader::read(bytes)) {
        try {
            cors::validate(*document);
        } catch (const AwsError& error) {
            if (error.code != "InvalidRequest" || error.status != 400) std::abort();
        }
        try {
            const auto configuration = website::parse(*document);
            if (configuration.routing_rules.size() > website::max_routing_rules) std::abort();
            for (const auto& rule : configuration.routing_rules) {
                const auto key = rule.key_prefix.value_or("") + bytes.substr(0, 8);
                rule.redirect.location(key, rule.key_prefix, "h");
                configuration.matching(key, rule.error_code.value_or(404));
            }
            if (configuration.redirect_all) configuration.redirect_all->location(bytes, {}, "h");
        } catch (const AwsError& error) {
            if (error.code != "InvalidArgument" || error.status != 400) std::abort();
        }
    }
    // The stored text as the response side reads it, and the request's own parts.
    if (const auto rules = cors::rules_of(bytes)) {
        const auto half = bytes.size() / 2;
        rules->matching(bytes.substr(0, half), bytes.substr(half),
                        cors::requested_headers(bytes));
    }
    return 0;
}
