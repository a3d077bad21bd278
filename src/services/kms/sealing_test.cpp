/*
 * Checks the sealing functions against fixed byte vectors, then against inputs they have to
 * refuse. Helpers build keys and nonces from counting bytes and turn results into comparable text.
 * The golden test fixes the nonce so that ciphertext, blob and text are the same on each run, and
 * follows one sealed key through its blob, wrapped and JSON forms and back. The other two tests
 * seal with a random nonce, so they compare outcomes and round trips, not sealed bytes.
 */
#include "services/kms/sealing.hpp"

#include <gtest/gtest.h>

#include <numeric>

#include "clients/catalog/protection.hpp"
#include "models/base64.hpp"
#include "models/error.hpp"

namespace quoravin::services::kms {
namespace {

constexpr std::string_view key_id = "0b1c2d3e-4f50-4a6b-8c7d-9e0f1a2b3c4d";
const std::string arn = "arn:aws:kms:us-east-1:123456789012:key/" + std::string(key_id);

// Counts up from `first`, so `counting<12>(0xa0)` holds 0xa0 to 0xab. Counting past 255 wraps to
// 0, as an element is one byte.
template <std::size_t N>
std::array<unsigned char, N> counting(unsigned char first) {
    std::array<unsigned char, N> out{};
    std::iota(out.begin(), out.end(), first);
    return out;
}

// The golden vectors depend on these exact bytes: 0x00 to 0x1f as material and 0x40 to 0x5f as
// data key. The protectors in the tests start from the same `counting<32>(0)`, so they share the
// key.
Material material() { return Material(SecretBytes(counting<32>(0))); }
DataKey data_key() { return DataKey(counting<32>(0x40)); }

std::string hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

// Turns the outcome of a call into one string: code and message joined by a space, or "none" when
// nothing is thrown. Other exception types pass through and fail the test.
std::string code_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const AwsError& error) {
        return error.code + " " + error.message;
    }
    return "none";
}

// Vectors computed apart from this code (AES-256-GCM of a reference library).
TEST(KmsSealing, GoldenVectors) {
    EXPECT_EQ(key_context(arn, {{"b", "2"}, {"a", "1"}}), "kms/" + arn + R"(/{"a":"1","b":"2"})");
    EXPECT_EQ(key_context(arn, {}), "kms/" + arn + "/{}");

    const auto nonce = counting<12>(0xa0);
    const struct {
        EncryptionContext context;
        std::string sealed;
    } cases[] = {
        {{{"a", "1"}, {"b", "2"}},
         "a6593e6e018e44f82a2ccd984b378e9120fd0b43c6e2143bc4577cdd23f62b5e"
         "f8ea1eae7e14490e3bbc0607fe1d8437"},
        {{},
         "a6593e6e018e44f82a2ccd984b378e9120fd0b43c6e2143bc4577cdd23f62b5e"
         "15a0c344aec43c9647c04d3c1940b2ae"},
    };
    // Both cases expect the same first 64 hex digits and differ only in the last 32: in GCM the
    // associated data enters the tag, not the ciphertext.
    for (const auto& c : cases) {
        const auto sealed =
            seal_with_nonce(material(), data_key(), key_context(arn, c.context), nonce);
        const std::string bytes(reinterpret_cast<const char*>(sealed.ciphertext.data()), 32);
        const std::string tag(reinterpret_cast<const char*>(sealed.tag.data()), 16);
        EXPECT_EQ(hex(bytes) + hex(tag), c.sealed);
    }

    const auto sealed = seal_with_nonce(material(), data_key(),
                                        key_context(arn, {{"a", "1"}, {"b", "2"}}), nonce);
    const Blob blob{std::string(key_id), 2, sealed};
    // The blob is 1 + 36 + 4 + 12 + 32 + 16 = 101 bytes, hence 136 base64 characters with one "="
    // at the end.
    EXPECT_EQ(models::base64::encode(encode_blob(blob)),
              "ATBiMWMyZDNlLTRmNTAtNGE2Yi04YzdkLTllMGYxYTJiM2M0ZAAAAAKgoaKjpKWmp6ipqqumWT5uAY5E+"
              "CoszZhLN46RIP0LQ8biFDvEV3zdI/YrXvjqHq5+FEkOO7wGB/4dhDc=");
    const auto wrapped = wrapped_of(blob, arn);
    EXPECT_EQ(wrapped.ciphertext,
              "quoravin:v1:oKGio6Slpqeoqaqrplk+bgGORPgqLM2YSzeOkSD9C0PG4hQ7xFd83SP2K1746h6ufhRJDju8"
              "Bgf+HYQ3");
    EXPECT_EQ(to_text(wrapped), R"({"key_id":")" + arn + R"(","version":2,"ciphertext":")" +
                                    wrapped.ciphertext + R"("})");
    // The forms convert one to one.
    EXPECT_EQ(encode_blob(blob_of(wrapped)), encode_blob(blob));
    EXPECT_EQ(wrapped_key_of(to_text(wrapped)), wrapped);
    EXPECT_EQ(wrapped_key_of(R"([")" + arn + R"(",2,")" + wrapped.ciphertext + R"("])"), wrapped);

    // The sealed text is the secret protector's form under the key material.
    const auto protector =
        clients::catalog::protection::SecretProtector::from_key(counting<32>(0));
    EXPECT_EQ(protector->unprotect(wrapped.ciphertext, key_context(arn, {{"a", "1"}, {"b", "2"}})),
              data_key().view());
    // The context is given in the opposite order to the one it was sealed with; `key_context`
    // sorts the names, so the associated data is the same.
    EXPECT_EQ(open(material(), wrapped.ciphertext, key_context(arn, {{"b", "2"}, {"a", "1"}})),
              data_key());
}

TEST(KmsSealing, OpeningRefusesEveryOtherSeal) {
    const auto associated = key_context(arn, {{"a", "1"}});
    const auto sealed = seal(material(), data_key(), associated);
    auto flipped = sealed;
    flipped.tag[3] ^= 1;
    const auto other = Material(SecretBytes(counting<32>(1)));
    // Sealed with the right key and associated data, so it authenticates and can only be refused
    // for holding 16 bytes instead of 32.
    const auto short_key = clients::catalog::protection::SecretProtector::from_key(
                               counting<32>(0))
                               ->protect("sixteen bytes!!!", associated);
    const struct {
        std::function<void()> call;
        std::string expected;
    } cases[] = {
        {[&] { open(material(), sealed, key_context(arn, {{"a", "2"}})); },
         "InvalidCiphertextException Ciphertext authentication failed"},
        {[&] { open(material(), sealed, key_context(arn, {})); },
         "InvalidCiphertextException Ciphertext authentication failed"},
        {[&] { open(other, sealed, associated); },
         "InvalidCiphertextException Ciphertext authentication failed"},
        {[&] { open(material(), flipped, associated); },
         "InvalidCiphertextException Ciphertext authentication failed"},
        {[&] { open(material(), "quoravin:v2:" + sealed.text().substr(12), associated); },
         "InvalidCiphertextException Ciphertext authentication failed"},
        {[&] { open(material(), "quoravin:v1:AAAA", associated); },
         "InvalidCiphertextException Ciphertext authentication failed"},
        {[&] { open(material(), short_key, associated); },
         "InvalidCiphertextException Invalid key length"},
        {[&] { open(material(), sealed, associated); }, "none"},
    };
    for (const auto& c : cases) EXPECT_EQ(code_of(c.call), c.expected);
}

TEST(KmsSealing, BlobsOfAnyOtherFormAreInvalid) {
    // Reading a blob takes no key and authenticates nothing, so any associated data will do here.
    const Blob blob{std::string(key_id), 0, seal(material(), data_key(), "aad")};
    const auto bytes = encode_blob(blob);
    ASSERT_EQ(bytes.size(), blob_size);
    auto format_two = bytes;
    format_two[0] = 2;
    auto upper_id = bytes;
    upper_id[1] = 'B';
    // The 100-byte form is one byte short and the one with "x" one too long. The last has the
    // right length and format byte, but no UUID where the key id belongs.
    const std::string cases[] = {"", bytes.substr(0, 100), bytes + "x", format_two, upper_id,
                                 std::string(blob_size, '\x01')};
    for (const auto& form : cases) {
        EXPECT_EQ(code_of([&] { decode_blob(form); }),
                  "ValidationException Invalid ciphertext");
    }
    const auto read = decode_blob(bytes);
    EXPECT_EQ(read.key_id, key_id);
    EXPECT_EQ(read.version, 0u);
    EXPECT_EQ(read.sealed, blob.sealed);
    // Wrapped keys that have no blob form.
    const WrappedKey unfit[] = {{"alias/x", 0, blob.sealed.text()},
                                {arn, 1ull << 32, blob.sealed.text()},
                                {arn, 0, "quoravin:v1:AAAA"}};
    // Each fails for its own reason: an ARN without a key id, a version of 4294967296, which is
    // one more than 32 bits hold, and a text with 3 bytes instead of 60.
    for (const auto& wrapped : unfit) {
        EXPECT_EQ(code_of([&] { blob_of(wrapped); }), "ValidationException Encoding failed");
    }
    EXPECT_EQ(wrapped_key_of(R"({"key_id":"k","version":-1,"ciphertext":"c"})"), std::nullopt);
    EXPECT_EQ(wrapped_key_of(R"({"key_id":"k","ciphertext":"c"})"), std::nullopt);
    EXPECT_EQ(wrapped_key_of("{"), std::nullopt);
}

}  // namespace
}  // namespace quoravin::services::kms
