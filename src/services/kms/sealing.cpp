/*
 * Seals 32-byte data keys with AES-256-GCM under a key's material and converts the result between
 * its forms. A sealed key exists as a struct, as prefixed base64 text inside a WrappedKey, and as
 * a fixed-size binary blob that names its key and version. key_context builds the associated data
 * that ties a ciphertext to one ARN and context, so sealing and opening must be given the same
 * values. Parsing checks shape only; whether the content is genuine is decided when open checks
 * the tag.
 */
#include "services/kms/sealing.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <climits>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>

#include "clients/catalog/os_random.hpp"
#include "models/base64.hpp"
#include "models/error.hpp"
#include "models/json/reader.hpp"

namespace quoravin::services::kms {

namespace {

struct CipherFree {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

// The static is initialized once even when several threads arrive together, and the cipher is kept
// for the life of the process. If the fetch fails, the built-in AES-256-GCM object is used
// instead.
const EVP_CIPHER* aes_256_gcm() {
    // Fetched once: the implicit fetch of EVP_aes_256_gcm costs a lookup per context.
    static const EVP_CIPHER* cipher = [] {
        const EVP_CIPHER* fetched = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
        return fetched != nullptr ? fetched : EVP_aes_256_gcm();
    }();
    return cipher;
}

const unsigned char* bytes_of(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

// A cipher context keyed with `material` and `nonce`, the associated data fed; none on failure.
Cipher keyed(const Material& material, const unsigned char* nonce, std::string_view associated,
             int mode) {
    Cipher context(EVP_CIPHER_CTX_new());
    // OpenSSL takes lengths as int, so longer associated data is refused here before the cast
    // below could cut it.
    if (!context || associated.size() > INT_MAX) return nullptr;
    int ignored = 0;
    // No nonce length is set, so GCM's default of 12 bytes applies and `nonce` must point to that
    // many. The update with a null output feeds associated data, not text to encrypt, and must
    // come before the data itself. A mode of 1 encrypts and 0 decrypts.
    if (EVP_CipherInit_ex(context.get(), aes_256_gcm(), nullptr, material.secret().bytes().data(),
                          nonce, mode) != 1 ||
        EVP_CipherUpdate(context.get(), nullptr, &ignored, bytes_of(associated),
                         static_cast<int>(associated.size())) != 1) {
        return nullptr;
    }
    return context;
}

// Shared by a missing prefix, unreadable base64 and a failed tag, so these give the caller the
// same answer.
AwsError authentication_failed() {
    return AwsError("InvalidCiphertextException", "Ciphertext authentication failed", 400);
}

AwsError invalid_ciphertext() { return AwsError("ValidationException", "Invalid ciphertext", 400); }

}  // namespace

// Gives "kms/", the ARN, "/" and the context as compact JSON. The text must be identical byte for
// byte at sealing and opening, so changing this format would make existing ciphertexts fail their
// tag check. dump throws on strings that aren't valid UTF-8, which becomes an InternalFailure.
std::string key_context(std::string_view arn, const EncryptionContext& context) {
    std::string out = "kms/";
    out.append(arn);
    out.push_back('/');
    try {
        out += nlohmann::json(context).dump();
    } catch (const nlohmann::json::exception&) {
        throw AwsError::internal("Invalid context");
    }
    return out;
}

// The order nonce, ciphertext, tag is shared by of_text, open and the blob form, and has to change
// in all of them together.
std::string Sealed::text() const {
    std::string bytes;
    bytes.reserve(nonce.size() + ciphertext.size() + tag.size());
    bytes.append(reinterpret_cast<const char*>(nonce.data()), nonce.size());
    bytes.append(reinterpret_cast<const char*>(ciphertext.data()), ciphertext.size());
    bytes.append(reinterpret_cast<const char*>(tag.data()), tag.size());
    return std::string(sealed_prefix) + models::base64::encode(bytes);
}

// The inverse of text(). It returns nothing for a wrong prefix, bad base64 or any other total
// length; the exact length is what keeps the copies below within bounds. The tag is copied, not
// checked.
std::optional<Sealed> Sealed::of_text(std::string_view text) {
    if (!text.starts_with(sealed_prefix)) return std::nullopt;
    const auto bytes = models::base64::decode(text.substr(sealed_prefix.size()));
    Sealed out;
    if (!bytes || bytes->size() != out.nonce.size() + out.ciphertext.size() + out.tag.size()) {
        return std::nullopt;
    }
    const char* at = bytes->data();
    std::memcpy(out.nonce.data(), at, out.nonce.size());
    std::memcpy(out.ciphertext.data(), at + out.nonce.size(), out.ciphertext.size());
    std::memcpy(out.tag.data(), at + out.nonce.size() + out.ciphertext.size(), out.tag.size());
    return out;
}

// The caller answers for the nonce: under one material it must not be used twice, because GCM
// loses both secrecy and authenticity when a nonce repeats.
Sealed seal_with_nonce(const Material& material, const DataKey& data_key,
                       std::string_view associated,
                       std::span<const unsigned char, nonce_size> nonce) {
    Sealed out;
    std::memcpy(out.nonce.data(), nonce.data(), nonce.size());
    auto context = keyed(material, out.nonce.data(), associated, 1);
    int written = 0;
    int last = 0;
    // The order is fixed: the tag can be read only after the final step. GCM adds no padding, so
    // 32 bytes go in and exactly 32 must come out, which is what the output array holds.
    if (!context ||
        EVP_CipherUpdate(context.get(), out.ciphertext.data(), &written, data_key.bytes().data(),
                         static_cast<int>(secret_size)) != 1 ||
        EVP_CipherFinal_ex(context.get(), out.ciphertext.data() + written, &last) != 1 ||
        written + last != static_cast<int>(secret_size) ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag_size),
                            out.tag.data()) != 1) {
        throw AwsError::internal("Secret encryption failed");
    }
    return out;
}

// Draws a new nonce for each call, so sealing the same data key twice gives different ciphertexts.
Sealed seal(const Material& material, const DataKey& data_key, std::string_view associated) {
    std::array<unsigned char, nonce_size> nonce{};
    if (!clients::catalog::os_random(nonce)) throw AwsError::internal("Secret encryption failed");
    return seal_with_nonce(material, data_key, associated, nonce);
}

namespace {

// Opens `length` bytes of ciphertext after `nonce`, checked against `tag`.
DataKey open_raw(const Material& material, const unsigned char* nonce,
                 const unsigned char* ciphertext, std::size_t length, const unsigned char* tag,
                 std::string_view associated) {
    std::string plain(length + 16, '\0');
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    auto context = keyed(material, nonce, associated, 0);
    int written = 0;
    int last = 0;
    std::array<unsigned char, tag_size> expected{};
    // OpenSSL's control call takes a non-const pointer, so the tag is handed over as a local copy.
    std::memcpy(expected.data(), tag, tag_size);
    // The update already writes plaintext that hasn't been verified; only the final step compares
    // the tag. Nothing in the buffer may be used until the whole chain has succeeded.
    const bool opened =
        context && length <= INT_MAX &&
        EVP_CipherUpdate(context.get(), out, &written, ciphertext, static_cast<int>(length)) == 1 &&
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag_size),
                            expected.data()) == 1 &&
        EVP_CipherFinal_ex(context.get(), out + written, &last) == 1;
    // Both failures wipe the buffer before throwing. A bad tag is reported first; "Invalid key
    // length" is left for content that is authentic but not 32 bytes long.
    if (!opened || static_cast<std::size_t>(written + last) != secret_size) {
        OPENSSL_cleanse(plain.data(), plain.size());
        if (!opened) throw authentication_failed();
        throw AwsError("InvalidCiphertextException", "Invalid key length", 400);
    }
    // The key takes its copy before the buffer is wiped.
    DataKey key(std::span<const unsigned char, secret_size>(out, secret_size));
    OPENSSL_cleanse(plain.data(), plain.size());
    return key;
}

}  // namespace

// Reads the stored text form. Unlike Sealed::of_text it lets ciphertexts of other lengths through,
// and open_raw judges the length after the tag.
DataKey open(const Material& material, std::string_view sealed_text,
             std::string_view associated) {
    if (!sealed_text.starts_with(sealed_prefix)) throw authentication_failed();
    std::string bytes;
    if (!models::base64::decode_into(sealed_text.substr(sealed_prefix.size()), bytes) ||
        bytes.size() < nonce_size + tag_size) {
        throw authentication_failed();
    }
    const auto* raw = bytes_of(bytes);
    // The size check above keeps this subtraction from wrapping below zero.
    const std::size_t length = bytes.size() - nonce_size - tag_size;
    return open_raw(material, raw, raw + nonce_size, length, raw + nonce_size + length,
                    associated);
}

DataKey open(const Material& material, const Sealed& sealed, std::string_view associated) {
    return open_raw(material, sealed.nonce.data(), sealed.ciphertext.data(),
                    sealed.ciphertext.size(), sealed.tag.data(), associated);
}

// ordered_json writes members in the order they are set; plain nlohmann::json would sort them and
// put "ciphertext" first.
std::string to_text(const WrappedKey& wrapped) {
    nlohmann::ordered_json out;
    out["key_id"] = wrapped.key_id;
    out["version"] = wrapped.version;
    out["ciphertext"] = wrapped.ciphertext;
    return out.dump();
}

// Accepts an object with named members or an array of exactly three values in the order key_id,
// version, ciphertext. Unreadable JSON, a missing member or a wrong type gives no value instead of
// an error. The key id and ciphertext are taken as plain strings here; blob_of checks their form.
std::optional<WrappedKey> wrapped_key_of(std::string_view text) {
    nlohmann::json value;
    try {
        value = models::json::parse(text, {.max_depth = 8});
    } catch (const std::exception&) {
        return std::nullopt;
    }
    const nlohmann::json* id = nullptr;
    const nlohmann::json* version = nullptr;
    const nlohmann::json* ciphertext = nullptr;
    if (value.is_object()) {
        const auto member = [&](const char* name) -> const nlohmann::json* {
            const auto found = value.find(name);
            return found == value.end() ? nullptr : &*found;
        };
        id = member("key_id");
        version = member("version");
        ciphertext = member("ciphertext");
    } else if (value.is_array() && value.size() == 3) {
        id = &value[0];
        version = &value[1];
        ciphertext = &value[2];
    }
    // The null tests come first because the type tests follow the pointers. A version must be a
    // non-negative integer, so -1, 1.0 and "1" are turned down.
    if (id == nullptr || version == nullptr || ciphertext == nullptr || !id->is_string() ||
        !version->is_number_unsigned() || !ciphertext->is_string()) {
        return std::nullopt;
    }
    return WrappedKey{id->get<std::string>(), version->get<std::uint64_t>(),
                      ciphertext->get<std::string>()};
}

// Takes 8-4-4-4-12 groups of lowercase hex with dashes at 8, 13, 18 and 23. Capitals are refused,
// so one key has a single spelling.
bool is_key_id(std::string_view text) {
    if (text.size() != 36) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}

// The key id must already be 36 characters: it is appended unchecked, and another length would
// shift the fields after it.
std::string encode_blob(const Blob& blob) {
    std::string out;
    out.reserve(blob_size);
    out.push_back(static_cast<char>(blob_format));
    out += blob.key_id;
    // Writes the highest byte first, so version 2 becomes 00 00 00 02.
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<char>((blob.version >> shift) & 0xff));
    }
    const auto& sealed = blob.sealed;
    out.append(reinterpret_cast<const char*>(sealed.nonce.data()), sealed.nonce.size());
    out.append(reinterpret_cast<const char*>(sealed.ciphertext.data()), sealed.ciphertext.size());
    out.append(reinterpret_cast<const char*>(sealed.tag.data()), sealed.tag.size());
    return out;
}

Blob decode_blob(std::string_view bytes) {
    // The length is tested before the first byte is read, and it also keeps the fixed offsets
    // below within the input.
    if (bytes.size() != blob_size || static_cast<unsigned char>(bytes[0]) != blob_format) {
        throw invalid_ciphertext();
    }
    Blob out;
    out.key_id = std::string(bytes.substr(1, 36));
    if (!is_key_id(out.key_id)) throw invalid_ciphertext();
    // The version starts after one format byte and 36 id characters. Each byte is widened to 32
    // bits before shifting, so the arithmetic stays unsigned.
    const auto* raw = bytes_of(bytes) + 37;
    out.version = (std::uint32_t{raw[0]} << 24) | (std::uint32_t{raw[1]} << 16) |
                  (std::uint32_t{raw[2]} << 8) | std::uint32_t{raw[3]};
    raw += 4;
    std::memcpy(out.sealed.nonce.data(), raw, nonce_size);
    std::memcpy(out.sealed.ciphertext.data(), raw + nonce_size, secret_size);
    std::memcpy(out.sealed.tag.data(), raw + nonce_size + secret_size, tag_size);
    return out;
}

// Keeps only what follows the last ":key/" of the ARN, so
// "arn:aws:kms:us-east-1:123456789012:key/" plus an id yields the id, and region and account are
// dropped.
Blob blob_of(const WrappedKey& wrapped) {
    const auto failed = [] { return AwsError("ValidationException", "Encoding failed", 400); };
    constexpr std::string_view marker = ":key/";
    const auto at = wrapped.key_id.rfind(marker);
    // A blob has four bytes for the version, so a larger number is refused here, not cut down to
    // name a different version.
    if (at == std::string::npos || wrapped.version > 0xffffffffu) throw failed();
    Blob out;
    out.key_id = wrapped.key_id.substr(at + marker.size());
    if (!is_key_id(out.key_id)) throw failed();
    out.version = static_cast<std::uint32_t>(wrapped.version);
    const auto sealed = Sealed::of_text(wrapped.ciphertext);
    if (!sealed) throw failed();
    out.sealed = *sealed;
    return out;
}

// The blob holds only the bare id, so the caller supplies the ARN. The two aren't compared, and
// the caller must pass the one belonging to blob.key_id.
WrappedKey wrapped_of(const Blob& blob, std::string arn) {
    return WrappedKey{std::move(arn), blob.version, blob.sealed.text()};
}

}  // namespace quoravin::services::kms
