// The delivery outbox's rows are read back from the catalog, where anything may have been
// written. The first byte picks the reader (intent, target, sequencer number); whatever reads
// must write a text that reads as the same value and writes the same again, and whatever does
// not read is refused as unreadable, never otherwise.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "models/s3/intent.hpp"

namespace s3 = quoravin::models::s3;

namespace {

template <class Value, class Write>
void round_trip(std::string_view text, Value (*read)(std::string_view), Write&& write) {
    Value value;
    try {
        value = read(text);
    } catch (const s3::UnreadableRecord&) {
        return;
    }
    std::string written;
    try {
        written = write(value);
    } catch (const std::invalid_argument&) {
        return;  // an event whose text is not UTF-8: the commit refuses to store it
    }
    const Value again = read(written);
    if (!(again == value) || write(again) != written) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
        case 0:
            round_trip(text, s3::read_intent, [](const s3::Intent& v) { return s3::encode(v); });
            break;
        case 1:
            round_trip(text, s3::read_target, [](const s3::Target& v) { return s3::encode(v); });
            break;
        default:
            round_trip(text, s3::read_sequence, s3::encode_sequence);
    }
    return 0;
}
