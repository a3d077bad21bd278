// Feeds arbitrary bytes to the JSON reader (DOM mode) and to the skipping cursor: both must
// either read the text or throw SyntaxError, never crash, hang or read out of bounds.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "models/json/reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    using namespace quoravin::models::json;
    bool dom_ok = true;
    try {
        nlohmann::json value = parse(text);
        // What we read must survive a round trip through the writer.
        if (parse(value.dump()) != value) __builtin_trap();
    } catch (const SyntaxError&) {
        dom_ok = false;
    }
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
