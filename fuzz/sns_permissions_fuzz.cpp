// Feeds arbitrary bytes to AddPermission and RemovePermission as a stored topic policy: the
// first byte picks the operation, the rest is the policy text.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "models/error.hpp"
#include "services/sns/permissions.hpp"
#include "services/sns/requests.hpp"

using namespace quoravin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const bool remove = (data[0] & 1) != 0;
    const std::string policy(reinterpret_cast<const char*>(data) + 1, size - 1);
    static const services::sns::AddPermission addition{
        {}, {}, std::vector<std::string>{"111122223333"}, std::vector<std::string>{"Publish", "*"}};
    try {
        const auto written = services::sns::edit_policy(
            policy, "arn:aws:sns:us-east-1:000000000000:orders", "p", remove ? nullptr : &addition);
        // What was written reads back and edits again.
        (void)services::sns::edit_policy(written, "arn:aws:sns:us-east-1:000000000000:orders", "p",
                                         nullptr);
    } catch (const AwsError&) {
    }
    return 0;
}
