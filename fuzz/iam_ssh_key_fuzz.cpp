// Presents arbitrary text as an uploaded SSH public key (one-line and PEM forms, and the raw
// bytes as a wire blob): a refusal is a 400; an accepted key must read back from its stored blob
// and convert to PEM.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "models/error.hpp"
#include "services/iam/credentials/public_keys.hpp"
#include "services/iam/credentials/ssh_keys.hpp"

namespace keys = quoravin::services::iam::credentials;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    try {
        keys::ssh_keys::read_wire(text);
    } catch (const quoravin::AwsError& error) {
        if (error.status != 400) std::abort();
    }
    keys::public_keys::SshKeyForms forms;
    try {
        forms = keys::public_keys::read_ssh_key(text);
    } catch (const quoravin::AwsError& error) {
        if (error.status != 400) std::abort();
        return 0;
    }
    if (forms.fingerprint.size() != 47) std::abort();
    try {
        const auto pem = keys::public_keys::ssh_key_in("PEM", forms.body, forms.binary);
        if (keys::public_keys::read_ssh_key(pem).fingerprint != forms.fingerprint) std::abort();
    } catch (const quoravin::AwsError&) {
        std::abort();
    }
    return 0;
}
