// Reads arbitrary bytes as a SelectObjectContent request document and, when it is one, runs it
// over a small fixed CSV and JSON object. Refusals must be AwsErrors; anything else (a crash, a
// hang, another exception) is a finding.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "models/error.hpp"
#include "models/request.hpp"
#include "services/s3/select/request_document.hpp"
#include "services/s3/select/select.hpp"

namespace s3select = quoravin::services::s3::select;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    try {
        s3select::plan_of(body);
    } catch (const quoravin::AwsError&) {
        return 0;
    }
    static const s3select::Engine engine(std::chrono::milliseconds(200));
    std::atomic<bool> cancelled{false};
    for (const std::string_view object :
         {std::string_view("a,b\n1,\"x,y\"\n#c\n2,z\n"), std::string_view("{\"a\":1,\"b\":\"x\"}\n")}) {
        try {
            engine.execute_bytes(body, object, cancelled, nullptr);
        } catch (const quoravin::AwsError&) {
        }
    }
    return 0;
}
