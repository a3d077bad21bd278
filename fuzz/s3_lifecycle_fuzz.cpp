// Feeds arbitrary bytes as a LifecycleConfiguration document (its transition elements included).
// Every refusal is the reader's "MalformedXML" or the transition reader's "InvalidStorageClass";
// an accepted document keeps its bounds, and its filters and due rule never fail.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "services/s3/archive/rules.hpp"

namespace lifecycle = quoravin::services::s3::lifecycle;
using quoravin::models::error::AwsError;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    try {
        const auto rules = lifecycle::rules(bytes);
        if (rules.size() > lifecycle::max_rules) std::abort();
        quoravin::models::s3::Object object;
        object.size = size;
        for (const auto& rule : rules) {
            rule.filter.matches(bytes.substr(0, 8), object);
            for (const auto& transition : rule.transitions) {
                if (transition.days.has_value() == transition.date.has_value()) std::abort();
                if (transition.storage_class == "STANDARD") std::abort();
                lifecycle::due(object.modified, transition.days, transition.date,
                               object.modified);
            }
            lifecycle::due(object.modified, rule.expiration_days, rule.expiration_date,
                           object.modified);
        }
    } catch (const AwsError& error) {
        const bool malformed = error.code == "MalformedXML";
        const bool storage_class = error.code == "InvalidStorageClass";
        if ((!malformed && !storage_class) || error.status != 400) std::abort();
    }
    return 0;
}
