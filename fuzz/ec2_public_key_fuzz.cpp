// Presents arbitrary bytes as the PublicKeyMaterial of ImportKeyPair, and as a public-key line
// itself: a refusal is exactly the "InvalidKey.Format" 400; an accepted material gives one
// non-empty UTF-8 line without surrounding white space or a line feed, which re-encoded decodes
// to itself. The kind of a line names only "ssh-rsa" or "ssh-ed25519" keys.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "models/base64.hpp"
#include "models/ec2/keys.hpp"
#include "models/ec2/white_space.hpp"
#include "models/error.hpp"
#include "models/utf8.hpp"
#include "services/ec2/key_pairs.hpp"

namespace key_pairs = quoravin::services::ec2::key_pairs;
using quoravin::models::ec2::keys::KeyKind;

namespace {

void check_kind(std::string_view line) {
    const auto kind = KeyKind::of_public_key(line);
    if (!kind) return;
    const auto word = kind->value() == KeyKind::rsa ? std::string_view("ssh-rsa")
                                                    : std::string_view("ssh-ed25519");
    if (quoravin::models::ec2::white_space::trim(line).substr(0, word.size()) != word) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check_kind(input);
    std::string line;
    try {
        line = key_pairs::decode_public_key(input);
    } catch (const quoravin::AwsError& error) {
        if (error.code != "InvalidKey.Format" || error.status != 400) std::abort();
        return 0;
    }
    if (line.empty() || line.find('\n') != std::string::npos) std::abort();
    if (!quoravin::models::utf8::valid(line)) std::abort();
    if (quoravin::models::ec2::white_space::trim(line) != line) std::abort();
    if (key_pairs::decode_public_key(quoravin::models::base64::encode(line)) != line) std::abort();
    check_kind(line);
    return 0;
}
