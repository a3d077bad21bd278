// Reads the input as a function's result payload (null when it is not JSON) and judges it as a
// stream batch's verdict and as an SQS batch's failures, with and without reported item
// failures, against batches whose identifiers the payload may name.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "models/json/reader.hpp"
#include "services/lambda/mappings/queues.hpp"
#include "services/lambda/mappings/response.hpp"

namespace mappings = quoravin::services::lambda::mappings;
namespace invocation = quoravin::services::invocation;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    nlohmann::json payload;
    try {
        payload = quoravin::models::json::parse(text);
    } catch (const std::exception&) {
    }
    static const auto records = [] {
        mappings::lane::Records out;
        for (const char* number : {"1", "2", "000000000000000000003"}) {
            auto record = std::make_shared<invocation::SourceRecord>();
            record->sequence_number = number;
            out.push_back(record);
        }
        return out;
    }();
    static const std::vector<nlohmann::json> batch = {{{"MessageId", "1"}}, {{"MessageId", "2"}}};
    const mappings::queues::Invoked result =
        invocation::FunctionOutcome{invocation::Returned{payload}};
    for (const bool report : {false, true}) {
        const auto verdict = mappings::response::verdict(result, report, records);
        if (verdict.kind == mappings::response::Verdict::Kind::Partial &&
            verdict.index >= records.size()) {
            __builtin_trap();
        }
        (void)mappings::queues::failures(result, report, batch);
    }
    return 0;
}
