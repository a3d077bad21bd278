// Feeds arbitrary bytes through the form decoder and every QueryParams accessor, and checks that
// every name a list or group reads as an item is one `numbered_member` names, and that the value
// one pair's reading finds (`form_value`) is the one the whole decoding gives.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "models/error.hpp"
#include "models/query.hpp"
#include "models/utf8.hpp"

using quoravin::models::query::QueryParams;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    QueryParams params(quoravin::models::query::decode_form(text));
    for (std::string_view name : {"Action", "X", ""}) {
        if (quoravin::models::query::form_value(text, name) != params.get(name)) std::abort();
    }
    for (const auto& [name, value] : params.pairs()) {
        // Decoded text is always well-formed UTF-8.
        if (quoravin::models::utf8::make_valid(name) != name ||
            quoravin::models::utf8::make_valid(value) != value) {
            std::abort();
        }
        // A name some list or group reads as an item is one no decision may read by spelling.
        const bool numbered = quoravin::models::query::numbered_member(name);
        const QueryParams alone(quoravin::models::query::Pairs{{name, value}});
        for (auto dot = name.find('.'); dot != std::string::npos; dot = name.find('.', dot + 1)) {
            const std::string_view prefix(name.data(), dot);
            if (!numbered && (!alone.list(prefix).empty() || !alone.nested(prefix).empty())) {
                std::abort();
            }
        }
    }
    for (std::string_view prefix : {"X", "Filter", "Tags"}) {
        (void)params.list(prefix);
        for (const QueryParams& group : params.nested(prefix)) (void)group.list("Value");
        (void)params.structure(prefix).canonical_filter();
        (void)params.tags(prefix);
    }
    (void)params.resource_type_tags("instance");
    (void)params.canonical_filter({"Action"});
    try {
        (void)params.integer("X");
    } catch (const quoravin::AwsError&) {
    }
    try {
        (void)params.boolean("X");
    } catch (const quoravin::AwsError&) {
    }
    return 0;
}
