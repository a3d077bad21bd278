// S3 records are read from the catalog's value columns and from stored delivery intents, where
// anything may have been written. The first byte picks the record; whatever reads must write
// back to a text that reads as the same record and writes the same again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "models/s3/records.hpp"

namespace s3 = quoravin::models::s3;

namespace {

template <class Record>
void round_trip(std::string_view text, Record (*read)(std::string_view)) {
    Record record;
    try {
        record = read(text);
    } catch (const s3::UnreadableRecord&) {
        return;
    }
    std::string written = s3::encode(record);
    Record again = read(written);
    if (!(again == record) || s3::encode(again) != written) __builtin_trap();
    if constexpr (std::is_same_v<Record, s3::Bucket>) {
        if (s3::encoded_length(record) != written.size()) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 3) {
        case 0:
            round_trip(text, s3::read_object);
            break;
        case 1:
            round_trip(text, s3::read_upload);
            break;
        default:
            round_trip(text, s3::read_bucket);
    }
    return 0;
}
