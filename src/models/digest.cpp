/*
 * Computes SHA-256 and HMAC-SHA256 over one digest context per thread, and the selectable
 * algorithms in one call or over a context that each `Running` owns. A use of the thread's context
 * runs from begin through its adds to end and must be complete before the next begin, which
 * discards whatever state is there. Failures of the digest library surface as internal AwsErrors.
 */
#include "models/digest.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>

#include "models/error.hpp"
#include "models/hex.hpp"
#include "models/hex_digit.hpp"

namespace quoravin::models::digest {
namespace {

// SHA-256's input block in bytes, the size to which HMAC brings its key.
constexpr std::size_t kBlock = 64;

// Each implementation fetched once: an implicit fetch on every digest (what a digest by its
// legacy handle does) costs more than the digest of a short text. The legacy handle stands in
// when the fetch finds nothing.
const EVP_MD* fetched(const char* name, const EVP_MD* legacy) {
    // The fetched reference is never released: callers keep it in statics for the life of the
    // process.
    const EVP_MD* found = EVP_MD_fetch(nullptr, name, nullptr);
    return found != nullptr ? found : legacy;
}

const EVP_MD* sha256_type() {
    static const EVP_MD* md = fetched("SHA256", EVP_sha256());
    return md;
}

const EVP_MD* type_of(Algorithm algorithm) {
    // A static in each case means an algorithm is fetched only on its first use, and concurrent
    // first calls wait for that one fetch.
    switch (algorithm) {
        case Algorithm::md5: {
            static const EVP_MD* md = fetched("MD5", EVP_md5());
            return md;
        }
        case Algorithm::sha1: {
            static const EVP_MD* md = fetched("SHA1", EVP_sha1());
            return md;
        }
        case Algorithm::sha256:
            break;
    }
    return sha256_type();
}

std::string as_text(const unsigned char* bytes, unsigned int size) {
    return std::string(reinterpret_cast<const char*>(bytes), size);
}

// One reusable digest context per thread.
class Context {
  public:
    // A failed allocation leaves null here, which begin reports.
    Context() : ctx_(EVP_MD_CTX_new()) {}
    ~Context() { EVP_MD_CTX_free(ctx_); }
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    void begin() {
        // Initialising also resets a context that an exception left halfway, so the thread can go
        // on using it.
        if (ctx_ == nullptr || sha256_type() == nullptr ||
            EVP_DigestInit_ex(ctx_, sha256_type(), nullptr) != 1)
            throw AwsError::internal("SHA-256 is not available");
    }
    void add(const void* data, std::size_t size) {
        // An empty piece is skipped, as its pointer may be null.
        if (size != 0 && EVP_DigestUpdate(ctx_, data, size) != 1)
            throw AwsError::internal("SHA-256 update failed");
    }
    Digest end() {
        Digest out{};
        unsigned int size = 0;
        if (EVP_DigestFinal_ex(ctx_, out.data(), &size) != 1 || size != out.size())
            throw AwsError::internal("SHA-256 final failed");
        return out;
    }

  private:
    EVP_MD_CTX* ctx_;
};

Context& context() {
    thread_local Context ctx;
    return ctx;
}

// HMAC is the hash of (key ^ 0x5c) followed by the hash of (key ^ 0x36) and the data, with the key
// filled up to a whole block.
Digest hmac_raw(const unsigned char* key, std::size_t key_size, std::string_view data) {
    std::array<unsigned char, kBlock> block{};
    Digest shortened;
    // A key of exactly 64 bytes is used as it is; one of 65 becomes its 32-byte digest. This runs
    // before the first begin below because sha256 uses the same thread context.
    if (key_size > kBlock) {
        shortened = sha256(std::string_view(reinterpret_cast<const char*>(key), key_size));
        key = shortened.data();
        key_size = shortened.size();
    }
    std::memcpy(block.data(), key, key_size);

    std::array<unsigned char, kBlock> pad;
    // The zeros behind a short key count too: a 4-byte key gives 4 mixed bytes and then 60 of
    // plain 0x36.
    for (std::size_t i = 0; i < kBlock; ++i) pad[i] = block[i] ^ 0x36;
    auto& ctx = context();
    ctx.begin();
    ctx.add(pad.data(), pad.size());
    ctx.add(data.data(), data.size());
    Digest inner = ctx.end();

    // Built from `block` again, since `pad` still carries the 0x36. The inner digest has been
    // taken out by now, so the context is free to restart.
    for (std::size_t i = 0; i < kBlock; ++i) pad[i] = block[i] ^ 0x5c;
    ctx.begin();
    ctx.add(pad.data(), pad.size());
    ctx.add(inner.data(), inner.size());
    Digest outer = ctx.end();

    // These buffers hold the key or values derived from it; a plain memset just before they go out
    // of scope could be optimised away.
    OPENSSL_cleanse(block.data(), block.size());
    OPENSSL_cleanse(pad.data(), pad.size());
    OPENSSL_cleanse(shortened.data(), shortened.size());
    return outer;
}

}  // namespace

Digest sha256(std::string_view bytes) {
    auto& ctx = context();
    ctx.begin();
    ctx.add(bytes.data(), bytes.size());
    return ctx.end();
}

// The boundary leaves no trace in the digest: ("a", "bc") and ("ab", "c") give the same value.
Digest sha256(std::string_view first, std::string_view second) {
    auto& ctx = context();
    ctx.begin();
    ctx.add(first.data(), first.size());
    ctx.add(second.data(), second.size());
    return ctx.end();
}

std::string sha256_hex(std::string_view bytes) { return hex(sha256(bytes)); }

Digest hmac(std::string_view key, std::string_view data) {
    return hmac_raw(reinterpret_cast<const unsigned char*>(key.data()), key.size(), data);
}

Digest hmac(const Digest& key, std::string_view data) {
    return hmac_raw(key.data(), key.size(), data);
}

std::string hex(const Digest& digest) { return models::hex::encode(digest); }

std::optional<Digest> parse_hex(std::string_view text) {
    Digest out{};
    // The exact length keeps both indexes below within the text.
    if (text.size() != out.size() * 2) return std::nullopt;
    for (std::size_t i = 0; i < out.size(); ++i) {
        const int high = hex_digit_value(text[2 * i]);
        const int low = hex_digit_value(text[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        // "a7" becomes 10 * 16 + 7 = 167.
        out[i] = static_cast<unsigned char>(high * 16 + low);
    }
    return out;
}

const std::string& empty_hash() {
    static const std::string value = sha256_hex({});
    return value;
}

bool same_digest(const Digest& left, const Digest& right) {
    return CRYPTO_memcmp(left.data(), right.data(), left.size()) == 0;
}

bool same_text(std::string_view left, std::string_view right) {
    // CRYPTO_memcmp takes a single length for both sides, so unequal sizes are settled first.
    if (left.size() != right.size()) return false;
    return left.empty() || CRYPTO_memcmp(left.data(), right.data(), left.size()) == 0;
}

std::string of(Algorithm algorithm, std::string_view bytes) {
    // SHA-256 reuses the thread's context; the others go through the library's one-call digest.
    if (algorithm == Algorithm::sha256) {
        const Digest digest = sha256(bytes);
        return as_text(digest.data(), digest.size());
    }
    std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
    unsigned int size = 0;
    const EVP_MD* type = type_of(algorithm);
    if (type == nullptr ||
        EVP_Digest(bytes.data(), bytes.size(), out.data(), &size, type, nullptr) != 1)
        throw AwsError::internal("message digest failed");
    // Only the first `size` bytes of the buffer are the digest, for example 16 for MD5.
    return as_text(out.data(), size);
}

Running::Running(Algorithm algorithm) : algorithm_(algorithm), context_(EVP_MD_CTX_new()) {
    auto* context = static_cast<EVP_MD_CTX*>(context_);
    const EVP_MD* type = type_of(algorithm_);
    if (context == nullptr || type == nullptr || EVP_DigestInit_ex(context, type, nullptr) != 1) {
        // A constructor that throws gets no destructor call, so the context is freed here; freeing
        // null does nothing.
        EVP_MD_CTX_free(context);
        throw AwsError::internal("message digest initialisation failed");
    }
}

Running::Running(Running&& other) noexcept
    : algorithm_(other.algorithm_), context_(other.context_) {
    // Null in the source keeps the context from being freed twice; after the move the source is
    // fit only to be destroyed.
    other.context_ = nullptr;
}

Running::~Running() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context_)); }

void Running::update(const char* bytes, std::size_t size) {
    if (size != 0 && EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context_), bytes, size) != 1)
        throw AwsError::internal("message digest update failed");
}

std::string Running::finish() {
    auto* context = static_cast<EVP_MD_CTX*>(context_);
    std::array<unsigned char, EVP_MAX_MD_SIZE> out{};
    unsigned int size = 0;
    // The result is taken first, then the context restarts under the same algorithm; if either
    // step fails, no digest is returned.
    if (EVP_DigestFinal_ex(context, out.data(), &size) != 1 ||
        EVP_DigestInit_ex(context, type_of(algorithm_), nullptr) != 1)
        throw AwsError::internal("message digest failed");
    return as_text(out.data(), size);
}

}  // namespace quoravin::models::digest
