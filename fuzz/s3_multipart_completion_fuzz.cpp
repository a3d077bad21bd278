// Feeds arbitrary bytes to the reader of the CompleteMultipartUpload document, as a document of
// its own and inside a well-formed root. Every outcome is a completion or one of its refusals;
// a completion never names more parts than the document has bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "refusal_allowed.hpp"
#include "routes/s3/multipart/multipart.hpp"

namespace multipart = quoravin::routes::s3::multipart;

using quoravin::fuzz::refusal_allowed;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto check = [](std::string_view document) {
        refusal_allowed([&] {
            const auto completion = multipart::read_completion(document);
            if (completion.parts.size() > document.size()) std::abort();
            if (completion.part_checksums.size() > completion.parts.size()) std::abort();
        });
    };
    check(text);
    check("<CompleteMultipartUpload><Part><PartNumber>1</PartNumber>" + std::string(text) +
          "</Part></CompleteMultipartUpload>");
    (void)multipart::part_number(text);
    return 0;
}
