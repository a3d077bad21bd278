// Feeds arbitrary reply heads and bodies to the console client's error decoding and its reply
// decoders. The first byte picks the status; then the input holds a header block, a NUL and the
// body. Decoding never fails: its code is the body's or "HTTP" and the status, and every text
// it shows is console-safe and free of the client's secret; the decoders either decode or
// refuse with their own messages.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "clients/aws_http/aws_http.hpp"

namespace aws = quoravin::clients::aws_http;

namespace {

const aws::AwsHttp& client() {
    static const aws::AwsHttp made = aws::AwsHttp::create(
        "http://127.0.0.1:1", {"AKIDFUZZ", "fuzz-secret", std::string("fuzz-token")});
    return made;
}

bool shown_safely(std::string_view text) {
    for (unsigned char c : text)
        if (c < 32 || c == 127) return false;
    return text.find("fuzz-secret") == std::string_view::npos &&
           text.find("fuzz-token") == std::string_view::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const long status = 300 + data[0] % 300;
    std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
    auto split = rest.find('\0');
    auto head = rest.substr(0, split);
    auto body = split == std::string_view::npos ? std::string_view() : rest.substr(split + 1);
    std::vector<std::pair<std::string, std::string>> headers;
    while (!head.empty()) {
        auto line = head.substr(0, head.find('\n'));
        head.remove_prefix(std::min(head.size(), line.size() + 1));
        auto colon = line.find(':');
        if (colon != std::string_view::npos)
            headers.emplace_back(std::string(line.substr(0, colon)),
                                 std::string(line.substr(colon + 1)));
    }
    for (bool mutating : {false, true}) {
        auto error = aws::decode_error(client(), status, headers, body, mutating);
        if (error.code.empty() || !shown_safely(error.message) || !shown_safely(error.request_id) ||
            !shown_safely(error.code))
            __builtin_trap();
        if (error.uncertain != (mutating && status >= 500)) __builtin_trap();
    }
    aws::Reply reply{headers, std::string(body)};
    for (auto decode :
         {+[](const aws::Reply& r) { (void)r.xml(); }, +[](const aws::Reply& r) { (void)r.json(); },
          +[](const aws::Reply& r) { (void)r.text(); }}) {
        try {
            decode(reply);
        } catch (const aws::ApiError& error) {
            if (error.code != "ConsoleError") __builtin_trap();
        }
    }
    return 0;
}
