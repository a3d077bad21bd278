// Presents arbitrary text as a virtual MFA serial, as an MFA code and as the root MFA device's
// base32 seed. A serial is accepted or refused with an AwsError; a code is six digits or
// refused; a seed decodes only when encoding its bytes gives the same text back.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "models/error.hpp"
#include "services/clock/clock.hpp"
#include "services/iam/directory.hpp"
#include "services/iam/mfa/component.hpp"
#include "services/iam/mfa/mfa.hpp"
#include "services/ids/id_source.hpp"

namespace mfa = quoravin::services::iam::mfa;

namespace {

quoravin::services::iam::directory::Iam& directory() {
    static const auto iam = std::make_shared<quoravin::services::iam::directory::Iam>(
        "123456789012", std::make_shared<quoravin::services::ids::SequentialIds>(),
        std::make_shared<quoravin::services::clock::ManualClock>());
    return *iam;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (const std::string& serial :
         {std::string(text), "arn:aws:iam::123456789012:mfa/" + std::string(text)}) {
        try {
            directory().mfa().validate_mfa_serial(serial);
            if (!serial.starts_with("arn:aws:iam::123456789012:mfa/")) std::abort();
        } catch (const quoravin::AwsError&) {
        }
    }
    if (mfa::is_code(text)) {
        const auto code = mfa::hotp("12345678901234567890", 1);
        if (mfa::same_code(text, code) != (text == code)) std::abort();
    } else if (text.size() == 6 && text.find_first_not_of("0123456789") == std::string_view::npos) {
        std::abort();
    }
    if (const auto seed = mfa::base32_decode(text)) {
        if (mfa::base32(*seed) != text) std::abort();
    }
    return 0;
}
