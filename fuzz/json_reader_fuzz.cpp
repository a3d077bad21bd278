// Feeds arbitrary bytes to the JSON reader (DOM mode, also noting repeated members) and to the
// skipping cursor: each must either read the text or throw SyntaxError, never crash, hang or read
// out of bounds; noting repeats reads the same value. What is read is written back by the compact
// writer exactly as nlohmann's dump writes it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "models/json/compact.hpp"
#include "models/json/reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    using namespace quoravin::models::json;
    bool dom_ok = true;
    nlohmann::json value;
    try {
        value = parse(text);
        // What we read must survive a round trip through the writer.
        const auto dumped = value.dump();
        if (parse(dumped) != value) __builtin_trap();
        if (compact_text(value) != dumped || compact_length(value) != dumped.size()) {
            __builtin_trap();
        }
    } catch (const SyntaxError&) {
        dom_ok = false;
    }
    std::vector<std::string> repeated;
    ReadOptions noting;
    noting.repeated_members = &repeated;
    bool noting_ok = true;
    try {
        if (parse(text, noting) != value) __builtin_trap();
    } catch (const SyntaxError&) {
        noting_ok = false;
    }
    if (noting_ok != dom_ok || repeated.size() > text.size()) __builtin_trap();
    bool skip_ok = true;
    try {
        Cursor cursor(text);
        cursor.skip_value();
        cursor.finish();
    } catch (const SyntaxError&) {
        skip_ok = false;
    }
    // Skipping checks less (string encoding, number range), never more.
    if (dom_ok && !skip_ok) __builtin_trap();
    return 0;
}
