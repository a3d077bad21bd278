// Builds JSON values far deeper than any reader accepts, by composition as a state machine's
// data grows (wrapping in arrays or objects, many levels per input byte, with siblings beside
// them), and counts their nesting: the count must equal the depth the builder made and stop just
// past its limit, without recursion. Values the reader could hold are then written, measured and
// compared by the recursive walkers, which must agree with nlohmann's own dump.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "models/json/compact.hpp"
#include "models/json/nesting.hpp"
#include "models/json/reader.hpp"
#include "models/json_equal.hpp"
#include "services/states/payload.hpp"

namespace {

using nlohmann::json;
namespace mj = quoravin::models::json;

void require(bool holds) {
    if (!holds) __builtin_trap();
}

constexpr std::size_t unbounded = std::numeric_limits<std::size_t>::max();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    json value = json::object();
    std::size_t depth = 1;
    // Each byte: its low two bits pick the step, the rest how many levels it adds (a few, or
    // thousands), so that a short input reaches a million levels.
    for (std::size_t i = 0; i < size && depth < 2'000'000; ++i) {
        const unsigned step = data[i] & 3u;
        const std::size_t count =
            (data[i] >> 2) < 48 ? (data[i] >> 2) + 1 : ((data[i] >> 2) - 47) * 4096;
        if (step == 0 || step == 1) {
            for (std::size_t n = 0; n < count; ++n) {
                json outer = step == 0 ? json::array() : json::object();
                if (step == 0) {
                    outer.push_back(std::move(value));
                } else {
                    outer["k"] = std::move(value);
                }
                value = std::move(outer);
            }
            depth += count;
        } else if (step == 2) {
            // Shallow siblings before and after the deep part: the deepest is found anywhere.
            json outer = json::array({1, json::object({{"s", "x"}})});
            outer.push_back(std::move(value));
            outer.push_back(json::array());
            value = std::move(outer);
            depth = std::max<std::size_t>(depth + 1, 2);
        } else {
            json outer = json::object({{"a", json::array({json::array()})}, {"z", nullptr}});
            outer["m"] = std::move(value);
            value = std::move(outer);
            depth = std::max<std::size_t>(depth + 1, 3);  // the sibling [[]] is 3 deep in it
        }
    }
    require(mj::nesting(value, unbounded) == depth);
    const std::size_t readable = mj::readable_depth();
    const std::size_t counted = mj::nesting(value, readable);
    require(depth > readable ? counted == readable + 1 : counted == depth);
    require(quoravin::services::states::payload::nests_within(value) == (depth <= readable));
    if (depth <= readable) {
        const std::string dumped = value.dump();
        require(mj::compact_text(value) == dumped && mj::compact_length(value) == dumped.size());
        require(quoravin::services::states::payload::measure(value, unbounded) == dumped.size());
        const json read = mj::parse(dumped);
        require(quoravin::models::json_equal(read, value));
    }
    return 0;
}
