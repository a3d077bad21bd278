/*
 * Turns uploaded SSH public key text into an SshKey and turns such keys back into wire, one-line
 * and PEM forms. An upload is tried as an OpenSSH line, then as an RSA PEM, then as an Ed25519
 * PEM, and the first form that reads wins. The line form decodes its base64 and hands the bytes to
 * the same wire reader that callers can use directly. RSA numbers are kept without leading zeros,
 * so the writers put back the sign byte that the wire format needs. Bad input gives a 400 error,
 * while a key that cannot be written as PEM gives a 500.
 */
#include "services/iam/credentials/ssh_keys.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "models/aws/text.hpp"
#include "models/base64.hpp"
#include "models/digest.hpp"
#include "models/error.hpp"
#include "models/hex.hpp"
#include "models/pem.hpp"
#include "services/iam/x509_handles.hpp"

namespace quoravin::services::iam::credentials::ssh_keys {

namespace {

using x509::Bn;
using x509::Pkey;

AwsError invalid_key() { return AwsError("InvalidPublicKey", "Invalid SSH public key", 400); }
// Used on the PEM writing path, where the key was accepted earlier, so a failure is the server's
// (500) and not the caller's (400).
AwsError invalid_stored() { return AwsError("InternalFailure", "Invalid stored public key", 500); }

// The DER SubjectPublicKeyInfo of an Ed25519 key is these 12 bytes and the 32 key bytes.
constexpr std::string_view ed25519_spki_prefix{"\x30\x2a\x30\x05\x06\x03\x2b\x65\x70\x03\x21\x00",
                                               12};
constexpr std::size_t ed25519_key_size = 32;

// The SSH key types read here besides RSA and Ed25519, each with the strings that follow its
// type name in the blob ("m" an mpint, "s" a string).
struct OtherType {
    std::string_view name;
    // One letter per field, in wire order; "mmmm" makes read_wire expect four mpints and then the
    // end of the blob.
    std::string_view fields;
};
// A type listed here parses to Algorithm::Other and its field values are dropped; a type missing
// here is refused as an unknown key.
constexpr std::array<OtherType, 6> other_types = {{
    {"ssh-dss", "mmmm"},
    {"ecdsa-sha2-nistp256", "ss"},
    {"ecdsa-sha2-nistp384", "ss"},
    {"ecdsa-sha2-nistp521", "ss"},
    {"sk-ecdsa-sha2-nistp256@openssh.com", "sss"},
    {"sk-ssh-ed25519@openssh.com", "ss"},
}};

// Reads the SSH wire encoding from a byte range; each read checks its length prefix against
// the bytes left and fails instead of reading past them.
class WireReader {
  public:
    // Keeps a view and copies nothing, so the bytes must outlive the reader and the views that
    // string() returns.
    explicit WireReader(std::string_view bytes) : rest_(bytes) {}

    // Takes one length-prefixed string and moves past it: 00 00 00 07 followed by "ssh-rsa"
    // returns those 7 characters and consumes 11 bytes.
    std::string_view string() {
        if (rest_.size() < 4) throw invalid_key();
        const auto* p = reinterpret_cast<const unsigned char*>(rest_.data());
        const std::uint32_t length = (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
                                     (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
        rest_.remove_prefix(4);
        // Compares the length with what is left after the prefix, with no addition that could
        // wrap, so a length of 0xffffffff is simply refused.
        if (length > rest_.size()) throw invalid_key();
        const auto out = rest_.substr(0, length);
        rest_.remove_prefix(length);
        return out;
    }

    // A positive mpint as a big-endian unsigned integer without leading zero bytes.
    std::string mpint() {
        auto bytes = string();
        // The sign is tested before zeros are stripped: 00 80 is the positive number 128, while a
        // bare 80 is negative. Stripping first would make the two look alike.
        if (!bytes.empty() && (static_cast<unsigned char>(bytes.front()) & 0x80) != 0) {
            throw invalid_key();  // negative
        }
        while (!bytes.empty() && bytes.front() == '\0') bytes.remove_prefix(1);
        return std::string(bytes);
    }

    // Lets read_wire refuse a blob that has extra bytes after its last field.
    bool done() const { return rest_.empty(); }

  private:
    std::string_view rest_;
};

// The length goes out as four bytes, high byte first, the layout that WireReader::string reads
// back.
void put_string(std::string& out, std::string_view bytes) {
    const auto length = static_cast<std::uint32_t>(bytes.size());
    for (const int shift : {24, 16, 8, 0}) out.push_back(static_cast<char>((length >> shift) & 0xff));
    out.append(bytes);
}

void put_mpint(std::string& out, std::string_view big_endian) {
    while (!big_endian.empty() && big_endian.front() == '\0') big_endian.remove_prefix(1);
    // A set top bit would read as a negative number, so a zero byte goes in front. A 2048-bit
    // modulus therefore takes 257 bytes on the wire, not 256, and zero is written as an empty
    // string.
    if (!big_endian.empty() && (static_cast<unsigned char>(big_endian.front()) & 0x80) != 0) {
        put_string(out, std::string(1, '\0') + std::string(big_endian));
    } else {
        put_string(out, big_endian);
    }
}

// The blanks around an OpenSSH key line and its fields (no vertical tab).
constexpr std::string_view key_blanks = " \t\n\r\f";

// Checked before any base64 work, so text that does not begin with a known type falls through to
// the PEM forms.
bool known_type(std::string_view type) {
    if (type == "ssh-rsa" || type == "ssh-ed25519") return true;
    for (const auto& other : other_types) {
        if (other.name == type) return true;
    }
    return false;
}

// The one-line form; nothing when the text is not one.
std::optional<SshKey> parse_line(std::string_view text) {
    text = models::aws::trim(text, key_blanks);
    // Line breaks at the ends are already trimmed, so one found here means several lines, as in a
    // PEM body.
    if (text.find_first_of("\r\n") != std::string_view::npos) return std::nullopt;
    const auto type_end = text.find_first_of(" \t");
    if (type_end == std::string_view::npos) return std::nullopt;
    const auto type = text.substr(0, type_end);
    if (!known_type(type)) return std::nullopt;
    auto rest = models::aws::trim(text.substr(type_end), key_blanks);
    // With no comment the search gives npos, which std::min cuts down to the end of the text;
    // `rest.substr(data_end)` below is then empty.
    const auto data_end = std::min(rest.find_first_of(" \t"), rest.size());
    const auto blob = models::base64::decode(rest.substr(0, data_end));
    if (!blob) return std::nullopt;
    // This may throw instead of returning nothing; parse_body catches it and goes on to the PEM
    // forms.
    auto key = read_wire(*blob);
    // The type stands both in the text and inside the blob. A line that says "ssh-ed25519" over an
    // RSA blob is refused, so one_line cannot later write a type other than the one uploaded.
    if (key.type != type) return std::nullopt;
    key.comment = std::string(models::aws::trim(rest.substr(data_end), key_blanks));
    return key;
}

std::optional<std::string> bn_param(const EVP_PKEY* key, const char* name) {
    BIGNUM* raw = nullptr;
    // With `raw` null, OpenSSL allocates the number and the caller owns it; Bn takes it over at
    // once so that it is freed on return.
    if (EVP_PKEY_get_bn_param(key, name, &raw) != 1) return std::nullopt;
    Bn value(raw);
    // BN_num_bytes is the shortest length, so the result has no leading zeros, as SshKey requires,
    // and the value zero gives an empty string.
    std::string out(static_cast<std::size_t>(BN_num_bytes(value.get())), '\0');
    BN_bn2bin(value.get(), reinterpret_cast<unsigned char*>(out.data()));
    return out;
}

// A PEM "PUBLIC KEY" holding an RSA SubjectPublicKeyInfo; nothing otherwise.
std::optional<SshKey> parse_rsa_pem(std::string_view text) {
    text = models::aws::trim(text, key_blanks);
    if (!text.starts_with("-----BEGIN ")) return std::nullopt;
    const auto first = models::pem::first_section(text);
    // Text after the section is refused too, so an upload holding two PEM sections does not read
    // as its first key.
    if (!first || first->section.label != "PUBLIC KEY" ||
        !models::aws::trim(first->rest, key_blanks).empty()) {
        return std::nullopt;
    }
    const auto& der = first->section.der;
    const auto* p = reinterpret_cast<const unsigned char*>(der.data());
    Pkey key(d2i_PUBKEY(nullptr, &p, static_cast<long>(der.size())));
    // d2i_PUBKEY moves `p` past what it read, so comparing it with the end of the buffer refuses
    // trailing bytes after the key. The type check turns away other keys that share the "PUBLIC
    // KEY" label.
    if (!key || p != reinterpret_cast<const unsigned char*>(der.data()) + der.size() ||
        EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
        return std::nullopt;
    }
    auto exponent = bn_param(key.get(), OSSL_PKEY_PARAM_RSA_E);
    auto modulus = bn_param(key.get(), OSSL_PKEY_PARAM_RSA_N);
    if (!exponent || !modulus || exponent->empty() || modulus->empty()) return std::nullopt;
    SshKey out;
    out.algorithm = Algorithm::Rsa;
    out.type = "ssh-rsa";
    out.exponent = std::move(*exponent);
    out.modulus = std::move(*modulus);
    return out;
}

// The first PEM section, whatever its label, holding an Ed25519 SubjectPublicKeyInfo.
std::optional<SshKey> parse_ed25519_pem(std::string_view text) {
    const auto first = models::pem::first_section(text);
    if (!first) return std::nullopt;
    const auto& der = first->section.der;
    // The exact size, 12 + 32 = 44 bytes, together with the fixed prefix replaces a DER parse:
    // whatever follows the prefix is the whole key.
    if (der.size() != ed25519_spki_prefix.size() + ed25519_key_size ||
        !der.starts_with(ed25519_spki_prefix)) {
        return std::nullopt;
    }
    SshKey out;
    out.algorithm = Algorithm::Ed25519;
    out.type = "ssh-ed25519";
    out.key = der.substr(ed25519_spki_prefix.size());
    return out;
}

// Builds an OpenSSL key from the two stored numbers and prints it to a memory BIO. Each OpenSSL
// object sits in an owning handle, so a throw at any step frees those made before it.
std::string rsa_pem(const SshKey& key) {
    Bn n(BN_bin2bn(reinterpret_cast<const unsigned char*>(key.modulus.data()),
                   static_cast<int>(key.modulus.size()), nullptr));
    Bn e(BN_bin2bn(reinterpret_cast<const unsigned char*>(key.exponent.data()),
                   static_cast<int>(key.exponent.size()), nullptr));
    if (!n || !e || BN_is_zero(n.get()) || BN_is_zero(e.get())) throw invalid_stored();
    std::unique_ptr<OSSL_PARAM_BLD, decltype(&OSSL_PARAM_BLD_free)> build(OSSL_PARAM_BLD_new(),
                                                                           OSSL_PARAM_BLD_free);
    // The builder refers to `n` and `e` without copying them, so both must stay alive until
    // OSSL_PARAM_BLD_to_param has run.
    if (!build || OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
        OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1) {
        throw invalid_stored();
    }
    std::unique_ptr<OSSL_PARAM, decltype(&OSSL_PARAM_free)> params(
        OSSL_PARAM_BLD_to_param(build.get()), OSSL_PARAM_free);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr), EVP_PKEY_CTX_free);
    EVP_PKEY* raw = nullptr;
    if (!params || !context || EVP_PKEY_fromdata_init(context.get()) != 1 ||
        EVP_PKEY_fromdata(context.get(), &raw, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
        throw invalid_stored();
    }
    Pkey pkey(raw);
    x509::Bio bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PUBKEY(bio.get(), pkey.get()) != 1) throw invalid_stored();
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    if (length <= 0) throw invalid_stored();
    // `data` points into memory owned by the BIO, so the text is copied out before the handle
    // frees it.
    return std::string(data, static_cast<std::size_t>(length));
}

}  // namespace

SshKey read_wire(std::string_view blob) {
    WireReader reader(blob);
    SshKey key;
    key.type = std::string(reader.string());
    if (key.type == "ssh-rsa") {
        key.algorithm = Algorithm::Rsa;
        key.exponent = reader.mpint();
        key.modulus = reader.mpint();
        // mpint() returns an empty string for zero, so this refuses a zero exponent or modulus as
        // well as an absent value.
        if (key.exponent.empty() || key.modulus.empty()) throw invalid_key();
    } else if (key.type == "ssh-ed25519") {
        key.algorithm = Algorithm::Ed25519;
        key.key = std::string(reader.string());
        if (key.key.size() != ed25519_key_size) throw invalid_key();
    } else {
        const auto* other = std::find_if(other_types.begin(), other_types.end(),
                                         [&](const OtherType& t) { return t.name == key.type; });
        if (other == other_types.end()) throw invalid_key();
        // The values are not kept, but each field is still read so that a cut-off blob fails and
        // done() below means something.
        for (const char field : other->fields) {
            if (field == 'm') {
                reader.mpint();
            } else {
                reader.string();
            }
        }
    }
    if (!reader.done()) throw invalid_key();
    return key;
}

SshKey parse_body(std::string_view body) {
    // The size limit comes first, before any base64 or PEM decoding is spent on the text.
    if (body.size() > max_body) throw invalid_key();
    try {
        // An error here must not end the parse, since the text could still be PEM. When the other
        // forms fail as well, the caller gets the same "Invalid SSH public key" error from the
        // last line.
        if (auto key = parse_line(body)) return *key;
    } catch (const AwsError&) {
        // Not the one-line form; the PEM forms may still read.
    }
    if (auto key = parse_rsa_pem(body)) return *key;
    if (auto key = parse_ed25519_pem(body)) return *key;
    throw invalid_key();
}

// Counts the bits of the first non-zero byte and adds 8 for each byte after it: 256 bytes starting
// with 0x41 give 7 + 8 * 255 = 2047. Leading zero bytes do not count, and zero has 0 bits.
std::size_t significant_bits(std::string_view big_endian) {
    while (!big_endian.empty() && big_endian.front() == '\0') big_endian.remove_prefix(1);
    if (big_endian.empty()) return 0;
    auto top = static_cast<unsigned char>(big_endian.front());
    std::size_t bits = 0;
    while (top != 0) {
        ++bits;
        top >>= 1;
    }
    return bits + 8 * (big_endian.size() - 1);
}

std::string write_wire(const SshKey& key) {
    std::string out;
    switch (key.algorithm) {
        case Algorithm::Rsa:
            // A default-constructed or partly filled key is refused here, so an incomplete blob is
            // never returned.
            if (key.exponent.empty() || key.modulus.empty()) throw invalid_key();
            put_string(out, "ssh-rsa");
            put_mpint(out, key.exponent);
            put_mpint(out, key.modulus);
            return out;
        case Algorithm::Ed25519:
            if (key.key.size() != ed25519_key_size) throw invalid_key();
            put_string(out, "ssh-ed25519");
            put_string(out, key.key);
            return out;
        case Algorithm::Other:
            break;
    }
    throw invalid_key();
}

// The blob is not checked against `key`; the caller must pass the one that belongs to it, or the
// line will name one type and carry another.
std::string one_line(const SshKey& key, std::string_view blob) {
    auto out = key.type + " " + models::base64::encode(blob);
    if (!key.comment.empty()) out += " " + key.comment;
    return out;
}

std::string md5_fingerprint(std::string_view blob) {
    return models::hex::encode(models::digest::of(models::digest::Algorithm::md5, blob),
                               models::hex::Case::lower, ':');
}

std::string pem_key(const SshKey& key) {
    switch (key.algorithm) {
        case Algorithm::Ed25519:
            if (key.key.size() != ed25519_key_size) throw invalid_stored();
            // Prefix and key bytes together are the complete DER, so Ed25519 needs no OpenSSL key
            // object, unlike RSA.
            return models::pem::encode("PUBLIC KEY", std::string(ed25519_spki_prefix) + key.key);
        case Algorithm::Rsa:
            return rsa_pem(key);
        case Algorithm::Other:
            break;
    }
    throw invalid_stored();
}

}  // namespace quoravin::services::iam::credentials::ssh_keys
