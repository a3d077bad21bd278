// Builds JSON texts nested far past the reader's bound (runs of arrays and objects, many levels
// per input byte, up to a million, with scalars and siblings between them) and reads each
// through every road the system has for a JSON text: the DOM reader, its optional form, the
// event reader and SES's template data. Each must refuse a text deeper than the bound and read
// one within it, never crash; what is read is then written, measured, copied and compared by
// the writers and walkers, which must agree with the library's own dump.
#include <cstddef>
#include <cstdint>
#include <string>

#include "models/error.hpp"
#include "models/json/compact.hpp"
#include "models/json/events.hpp"
#include "models/json/footprint.hpp"
#include "models/json/nesting.hpp"
#include "models/json/reader.hpp"
#include "models/json_equal.hpp"
#include "services/ses/mime.hpp"

namespace {

using nlohmann::json;
namespace mj = quoravin::models::json;

void require(bool holds) {
    if (!holds) __builtin_trap();
}

// Takes every event and keeps nothing.
class Ignoring final : public nlohmann::json_sax<json> {
  public:
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    bool start_object(std::size_t) override { return true; }
    bool key(string_t&) override { return true; }
    bool end_object() override { return true; }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Each byte: its low two bits pick what opens (an array, an object member, an array after a
    // scalar sibling, an object after a member), the rest how many levels (a few, or thousands).
    std::string open;
    std::string close;
    std::size_t depth = 0;
    for (std::size_t i = 0; i < size && depth < 1'000'000; ++i) {
        const unsigned step = data[i] & 3u;
        const std::size_t count =
            (data[i] >> 2) < 48 ? (data[i] >> 2) + 1 : ((data[i] >> 2) - 47) * 4096;
        for (std::size_t n = 0; n < count; ++n) {
            switch (step) {
                case 0:
                    open += '[';
                    close += ']';
                    break;
                case 1:
                    open += "{\"k\":";
                    close += '}';
                    break;
                case 2:
                    open += "[1,";
                    close += ']';
                    break;
                default:
                    open += "{\"s\":\"x\",\"m\":";
                    close += '}';
                    break;
            }
        }
        depth += count;
    }
    const std::string text = open + "null" + std::string(close.rbegin(), close.rend());
    const bool readable = depth <= mj::readable_depth();

    bool read = true;
    json value;
    try {
        value = mj::parse(text);
    } catch (const mj::SyntaxError& error) {
        read = false;
        require(error.message() == mj::fault::recursion_limit);
    }
    require(read == readable);
    require(mj::parse_if(text).has_value() == readable);
    Ignoring ignoring;
    require(mj::parse_events(text, ignoring) == readable);

    // Template data is read with the same bound: too deep is SES's refusal, not a fault.
    const json record = {{"Subject", "{{s}}"}, {"Text", "t"}};
    try {
        quoravin::services::ses::mime::render(record, "{\"d\":" + text + "}");
        require(depth + 1 <= mj::readable_depth());
    } catch (const quoravin::AwsError&) {
    }

    if (read) {
        require(mj::nesting(value, mj::readable_depth()) == depth);
        const std::string dumped = value.dump();
        require(mj::compact_text(value) == dumped && mj::compact_length(value) == dumped.size());
        require(mj::footprint(value) > 0);
        const json copy = value;
        require(quoravin::models::json_equal(copy, value) && copy == value);
        require(mj::parse(dumped) == value);
    }
    return 0;
}
