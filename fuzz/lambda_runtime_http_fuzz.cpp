// The function runtime reads HTTP requests from whoever reaches its port, in pieces of any size.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "lambda_runtime/request_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    // The first byte picks how the rest is cut, so requests split across reads are covered too.
    std::size_t piece = 1 + data[0] % 64;
    std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    quoravin::lambda_runtime::RequestReader reader(4096, 4096);
    while (true) {
        std::string_view chunk = bytes.substr(0, piece);
        bytes.remove_prefix(chunk.size());
        auto verdict = reader.feed(chunk);
        while (verdict == quoravin::lambda_runtime::Verdict::Ready) {
            auto request = reader.take();
            (void)request.header("content-length");
            (void)request.path();
            verdict = reader.feed({});
        }
        if (verdict == quoravin::lambda_runtime::Verdict::Reject || bytes.empty()) {
            break;
        }
    }
    return 0;
}
