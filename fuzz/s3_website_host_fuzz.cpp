// Feeds arbitrary bytes as a Host header to the website host recogniser: a recognised host gives
// a valid bucket name whose website host is recognised again as the same bucket.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "services/s3/names.hpp"
#include "services/s3/website/host.hpp"

namespace website = quoravin::services::s3::website;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string host(reinterpret_cast<const char*>(data), size);
    const auto bucket = website::bucket_for_host(host);
    if (!bucket) return 0;
    quoravin::services::s3::names::validate(*bucket);  // throws on a bad name: a crash here
    if (website::bucket_for_host(website::website_host(*bucket)) != bucket) std::abort();
    return 0;
}
