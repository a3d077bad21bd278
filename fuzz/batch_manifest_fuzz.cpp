// Feeds arbitrary bytes through the Batch Operations manifest codecs. Parsed records written
// back in quoted form parse to the same records; a decoded key is UTF-8 and, written back with
// every byte escaped, decodes to itself. Every refusal is a 400.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "models/error.hpp"
#include "services/s3control/jobs/jobs.hpp"

namespace jobs = quoravin::services::s3control::jobs;

namespace {

std::string quoted_csv(const std::vector<std::vector<std::string>>& records) {
    std::string out;
    for (const auto& record : records) {
        for (std::size_t k = 0; k < record.size(); ++k) {
            if (k) out += ',';
            out += '"';
            for (const char c : record[k]) {
                if (c == '"') out += '"';
                out += c;
            }
            out += '"';
        }
        out += '\n';
    }
    return out;
}

std::string escaped(std::string_view text) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string out;
    for (const unsigned char c : text) {
        out += '%';
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    try {
        const auto records = jobs::parse_csv(input);
        for (const auto& record : records) {
            if (record.empty()) std::abort();
        }
        if (records.size() <= 10000 && jobs::parse_csv(quoted_csv(records)) != records) {
            std::abort();
        }
    } catch (const quoravin::AwsError& error) {
        if (error.status != 400) std::abort();
    }
    try {
        const auto key = jobs::percent_decode(input);
        if (key.size() > input.size() || jobs::percent_decode(escaped(key)) != key) std::abort();
    } catch (const quoravin::AwsError& error) {
        if (error.status != 400) std::abort();
    }
    return 0;
}
