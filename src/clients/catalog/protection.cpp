/*
 * Seals secrets as authenticated text, opens them again, and keeps the 32-byte key behind them in
 * an owner-only file. `open_or_create` yields the protector, and each sealing or opening builds
 * its own cipher context from the key through `gcm_context`. The calls then follow the order GCM
 * demands: nonce, associated data, text, final step, with the tag read after the final step when
 * sealing and supplied before it when opening. `Sealer` spreads that same sequence over several
 * calls, holding back bytes that do not yet fill a base64 group.
 */
#include "clients/catalog/protection.hpp"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <array>
#include <optional>

#include "clients/catalog/files.hpp"
#include "clients/catalog/os_random.hpp"
#include "clients/catalog/paths.hpp"
#include "clients/write_all.hpp"
#include "models/base64.hpp"
#include "models/digest.hpp"
#include "models/error.hpp"

namespace quoravin::clients::catalog::protection {

namespace {

constexpr std::string_view prefix = "quoravin:v1:";
// Both sizes fix the layout of stored values as well as the calls to OpenSSL, so changing either
// makes values sealed before unreadable.
constexpr std::size_t nonce_size = 12;
constexpr std::size_t tag_size = 16;
// EVP lengths are ints; long inputs go through in pieces.
constexpr std::size_t piece = std::size_t{1} << 30;


struct ContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};
using Context = std::unique_ptr<EVP_CIPHER_CTX, ContextDeleter>;

const unsigned char* bytes_of(std::string_view text) {
    return reinterpret_cast<const unsigned char*>(text.data());
}

// Feeds `input` through EVP_CipherUpdate in int-sized pieces, appending to `out` at `written`.
bool cipher_update(EVP_CIPHER_CTX* context, std::string_view input, std::string& out,
                   std::size_t& written) {
    // `out` must already have room for the whole input from `written` on, because the bytes go
    // through a raw pointer and nothing here grows the string. An input of 2^30 + 5 bytes takes
    // two rounds; an empty one makes no call and succeeds.
    while (!input.empty()) {
        const std::size_t length = std::min(input.size(), piece);
        int produced = 0;
        if (EVP_CipherUpdate(context, reinterpret_cast<unsigned char*>(out.data() + written),
                             &produced, bytes_of(input), static_cast<int>(length)) != 1) {
            return false;
        }
        written += static_cast<std::size_t>(produced);
        input.remove_prefix(length);
    }
    return true;
}

// The null output pointer tells OpenSSL that the input is associated data, which counts towards
// the tag but yields no ciphertext. This has to run after the key and nonce are set and before the
// first `cipher_update`.
bool add_associated(EVP_CIPHER_CTX* context, std::string_view associated) {
    while (!associated.empty()) {
        const std::size_t length = std::min(associated.size(), piece);
        int ignored = 0;
        if (EVP_CipherUpdate(context, nullptr, &ignored, bytes_of(associated),
                             static_cast<int>(length)) != 1) {
            return false;
        }
        associated.remove_prefix(length);
    }
    return true;
}

const EVP_CIPHER* aes_256_gcm() {
    // Fetched once: an implicit fetch at every initialisation costs more than sealing a secret.
    static const EVP_CIPHER* cipher = [] {
        // A static's initialiser runs once even when several threads arrive together. The fetched
        // cipher is kept until the process ends, and the built-in one stands in if the fetch
        // fails.
        const EVP_CIPHER* fetched = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
        return fetched != nullptr ? fetched : EVP_aes_256_gcm();
    }();
    return cipher;
}

Context gcm_context(const unsigned char* key, const unsigned char* nonce, bool encrypt) {
    Context context(EVP_CIPHER_CTX_new());
    if (!context) return nullptr;
    const int mode = encrypt ? 1 : 0;
    // The cipher is chosen first, without key or nonce, because the nonce length can be set only
    // on a context that has a cipher and must be set before the nonce is read. On failure the
    // smart pointer frees the context and the caller gets null.
    if (EVP_CipherInit_ex(context.get(), aes_256_gcm(), nullptr, nullptr, nullptr, mode) != 1 ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce_size),
                            nullptr) != 1 ||
        EVP_CipherInit_ex(context.get(), nullptr, nullptr, key, nonce, mode) != 1) {
        return nullptr;
    }
    return context;
}

std::shared_ptr<const SecretProtector> read_existing_key(const std::filesystem::path& path) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file) {
        // A link that appeared after the path check answers as the check would have.
        if (errno == ELOOP) throw AwsError::internal("Symlinks are not allowed in catalog paths");
        throw AwsError::internal("Cannot read master key");
    }
    struct stat status {};
    // Inspecting the open descriptor instead of the path means the permissions checked belong to
    // the very file that is read next. Mode 0640 leaves 0040 under the mask and is refused; 0600
    // and 0400 leave zero.
    if (::fstat(file.get(), &status) != 0) throw AwsError::internal("Cannot inspect master key");
    if ((status.st_mode & 0077) != 0) {
        throw AwsError::internal("Master key must have owner-only permissions");
    }
    std::string buffer;
    // Asking for one byte more than a key holds exposes an overlong file without reading all of
    // it. Reserving that room first spares the string a reallocation, which would leave key bytes
    // behind in freed memory.
    buffer.reserve(SecretProtector::key_size + 1);
    const bool read = read_up_to(file.get(), SecretProtector::key_size + 1, buffer);
    std::shared_ptr<const SecretProtector> protector;
    if (read && buffer.size() == SecretProtector::key_size) {
        protector = SecretProtector::from_key(
            std::span<const unsigned char, SecretProtector::key_size>(bytes_of(buffer),
                                                                      SecretProtector::key_size));
    }
    // Wiping comes before the throws below, so a failed read or a wrong length clears the buffer
    // too. The protector has its own copy by now.
    OPENSSL_cleanse(buffer.data(), buffer.capacity());
    if (!read) throw AwsError::internal("Cannot read master key");
    if (!protector) throw AwsError::internal("Master key must contain exactly 32 bytes");
    return protector;
}

}  // namespace

SecretProtector::SecretProtector(std::span<const unsigned char, key_size> key) {
    std::copy(key.begin(), key.end(), key_.begin());
}

SecretProtector::~SecretProtector() { OPENSSL_cleanse(key_.data(), key_.size()); }

std::array<unsigned char, SecretProtector::key_size> SecretProtector::derive(
    std::string_view label) const {
    // The fixed text before the label marks the input as a derivation: label "nfs" is hashed as
    // "quoravin:derive:nfs". Changing it would change every derived key.
    const std::string_view key(reinterpret_cast<const char*>(key_.data()), key_.size());
    return models::digest::hmac(key, std::string("quoravin:derive:").append(label));
}

std::shared_ptr<const SecretProtector> SecretProtector::from_key(
    std::span<const unsigned char, key_size> key) {
    // The constructor is private, which rules out `std::make_shared`.
    return std::shared_ptr<const SecretProtector>(new SecretProtector(key));
}

std::shared_ptr<const SecretProtector> SecretProtector::with_nonces_for_tests(
    std::span<const unsigned char, key_size> key, NonceSource nonces) {
    // Non-const just long enough to set the nonce source; callers receive it as const.
    std::shared_ptr<SecretProtector> protector(new SecretProtector(key));
    protector->nonces_ = std::move(nonces);
    return protector;
}

std::shared_ptr<const SecretProtector> SecretProtector::open_or_create(
    const std::filesystem::path& path) {
    // Links are refused before any directory is made, so a path through a linked directory creates
    // nothing behind the link.
    reject_symlink(path);
    const auto parent = parent_of(path);
    if (!parent) throw AwsError::internal("Invalid master key path");
    private_directory(*parent);

    // O_EXCL joins the existence test and the creation in one step, so a key file that is already
    // there is never truncated or overwritten but read instead.
    FileDescriptor file(
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!file) {
        if (errno == EEXIST) return read_existing_key(path);
        throw AwsError::internal("Cannot create master key");
    }
    std::array<unsigned char, key_size> key{};
    const std::string_view key_bytes(reinterpret_cast<const char*>(key.data()), key.size());
    // The chain stops at the first failure. `close` belongs to it because a write error may
    // surface only there.
    const bool stored = os_random(key) && write_all(file.get(), key_bytes) &&
                        ::fsync(file.get()) == 0 && file.close();
    std::shared_ptr<const SecretProtector> protector;
    if (stored) protector = from_key(key);
    OPENSSL_cleanse(key.data(), key.size());
    if (!stored) throw AwsError::internal("Cannot store master key");
    // Syncing the file saves its contents, but its name lives in the directory, which needs a sync
    // of its own to survive a crash.
    if (!sync_directory(*parent)) throw AwsError::internal("Cannot sync master key directory");
    return protector;
}

std::string SecretProtector::protect(std::string_view plaintext,
                                     std::string_view associated) const {
    const auto failed = [] { return AwsError::internal("Secret encryption failed"); };
    // One buffer holds nonce, ciphertext and tag, so encryption writes straight into place. A
    // one-byte plaintext takes 12 + 1 + 16 = 29 bytes, which become 40 base64 characters and, with
    // the prefix, a text of 52.
    std::string sealed(nonce_size + plaintext.size() + tag_size, '\0');
    auto* nonce = reinterpret_cast<unsigned char*>(sealed.data());
    if (nonces_) {
        nonces_(associated, std::span<unsigned char>(nonce, nonce_size));
    } else if (!os_random(std::span<unsigned char>(nonce, nonce_size))) {
        throw failed();
    }
    Context context = gcm_context(key_.data(), nonce, true);
    if (!context || !add_associated(context.get(), associated)) throw failed();
    std::size_t written = nonce_size;
    if (!cipher_update(context.get(), plaintext, sealed, written)) throw failed();
    int produced = 0;
    if (EVP_CipherFinal_ex(context.get(), reinterpret_cast<unsigned char*>(sealed.data() + written),
                           &produced) != 1) {
        throw failed();
    }
    written += static_cast<std::size_t>(produced);
    // GCM ciphertext is as long as its plaintext, so `written` must now stand exactly where the
    // tag begins. The tag can be read only after the final step above.
    if (written != nonce_size + plaintext.size() ||
        EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(tag_size),
                            sealed.data() + written) != 1) {
        throw failed();
    }
    return std::string(prefix) + models::base64::encode(sealed);
}

// Copying is ruled out because two copies would free the same context. The destructor also copes
// with a context that was never set, since freeing null does nothing.
struct SecretProtector::Sealer::Cipher {
    Cipher() = default;
    Cipher(const Cipher&) = delete;
    Cipher& operator=(const Cipher&) = delete;
    ~Cipher() { EVP_CIPHER_CTX_free(context); }
    EVP_CIPHER_CTX* context = nullptr;  // owned
    std::array<unsigned char, nonce_size> nonce{};
};

SecretProtector::Sealer::Sealer(std::unique_ptr<Cipher> cipher) : cipher_(std::move(cipher)) {}

// Defined here because `unique_ptr` needs the complete `Cipher` to delete it.
SecretProtector::Sealer::~Sealer() = default;

std::unique_ptr<SecretProtector::Sealer> SecretProtector::sealer(
    std::string_view associated) const {
    const auto failed = [] { return AwsError::internal("Secret encryption failed"); };
    auto cipher = std::make_unique<Sealer::Cipher>();
    const std::span<unsigned char> nonce(cipher->nonce.data(), nonce_size);
    if (nonces_) {
        nonces_(associated, nonce);
    } else if (!os_random(nonce)) {
        throw failed();
    }
    // `release` hands the context to `cipher`, which frees it if the next line throws. The context
    // has taken in the key by then, so a sealer keeps no reference to its protector and may
    // outlive it.
    cipher->context = gcm_context(key_.data(), cipher->nonce.data(), true).release();
    if (cipher->context == nullptr || !add_associated(cipher->context, associated)) throw failed();
    return std::unique_ptr<Sealer>(new Sealer(std::move(cipher)));
}

void SecretProtector::Sealer::encode(std::string_view bytes, std::string& out) {
    // Whole groups of three bytes encode without padding, exactly as in one encoding of all.
    if (!carry_.empty()) {
        // With 2 bytes kept and 5 arriving, 1 completes the group, 3 are encoded directly and 1 is
        // kept. With 1 kept and 1 arriving, both stay in the carry and nothing is written yet.
        const std::size_t taken = std::min(bytes.size(), 3 - carry_.size());
        carry_.append(bytes.substr(0, taken));
        bytes.remove_prefix(taken);
        if (carry_.size() < 3) return;
        models::base64::encode_append(carry_, out);
        carry_.clear();
    }
    const std::size_t whole = bytes.size() - bytes.size() % 3;
    models::base64::encode_append(bytes.substr(0, whole), out);
    carry_.assign(bytes.substr(whole));
}

void SecretProtector::Sealer::add(std::string_view piece, std::string& out) {
    // The prefix is plain text and bypasses the encoder. The 12 nonce bytes make four whole
    // groups, so they leave nothing in the carry.
    if (!started_) {
        started_ = true;
        out += prefix;
        encode(std::string_view(reinterpret_cast<const char*>(cipher_->nonce.data()), nonce_size),
               out);
    }
    // Sized beforehand because `cipher_update` does not grow its output.
    buffer_.resize(piece.size());
    std::size_t written = 0;
    if (!cipher_update(cipher_->context, piece, buffer_, written) ||
        written != piece.size()) {
        throw AwsError::internal("Secret encryption failed");
    }
    encode(buffer_, out);
}

void SecretProtector::Sealer::finish(std::string& out) {
    // An empty piece gets the prefix and nonce written even when no text was ever added, which
    // gives 52 characters, as `protect` does for an empty plaintext.
    add({}, out);
    std::array<unsigned char, 16> tail{};
    int produced = 0;
    if (EVP_CipherFinal_ex(cipher_->context, tail.data(), &produced) != 1 || produced != 0) {
        throw AwsError::internal("Secret encryption failed");
    }
    std::array<char, tag_size> tag{};
    if (EVP_CIPHER_CTX_ctrl(cipher_->context, EVP_CTRL_GCM_GET_TAG,
                            static_cast<int>(tag_size), tag.data()) != 1) {
        throw AwsError::internal("Secret encryption failed");
    }
    encode(std::string_view(tag.data(), tag.size()), out);
    // The carry now holds the end of the whole value, the one place where padding may appear. A
    // seal of 29 bytes leaves 2 here and ends in one "=".
    models::base64::encode_append(carry_, out);
    carry_.clear();
}

std::string SecretProtector::unprotect(std::string_view sealed,
                                       std::string_view associated) const {
    std::string plaintext;
    std::string scratch;
    unprotect_into(sealed, associated, plaintext, scratch);
    return plaintext;
}

void SecretProtector::unprotect_into(std::string_view sealed, std::string_view associated,
                                     std::string& plaintext, std::string& scratch) const {
    if (!sealed.starts_with(prefix)) {
        throw AwsError::internal("Unknown protected value format");
    }
    // The length check must precede the slicing below, whose subtraction would wrap around on
    // fewer than 28 bytes. Exactly 28 is valid and means an empty plaintext.
    if (!models::base64::decode_into(sealed.substr(prefix.size()), scratch) ||
        scratch.size() < nonce_size + tag_size) {
        throw AwsError::internal("Corrupt protected value");
    }
    const auto refused = [] { return AwsError::internal("Cannot authenticate encrypted value"); };
    const std::string_view body(scratch);
    const std::string_view ciphertext =
        body.substr(nonce_size, body.size() - nonce_size - tag_size);
    // Copied because the control call takes a non-const pointer, while `body` is a read-only view
    // of `scratch`.
    std::string tag(body.substr(body.size() - tag_size));
    Context context = gcm_context(key_.data(), bytes_of(body), false);
    if (!context || !add_associated(context.get(), associated)) throw refused();
    plaintext.resize(ciphertext.size());
    std::size_t written = 0;
    // Nothing of an unauthenticated plaintext leaves this function.
    const auto wipe = [&] {
        OPENSSL_cleanse(plaintext.data(), plaintext.size());
        plaintext.clear();
    };
    if (!cipher_update(context.get(), ciphertext, plaintext, written)) {
        wipe();
        throw refused();
    }
    // The expected tag has to be in place before the final step, which compares it with the one
    // computed from the associated data and ciphertext. Until that succeeds the decrypted bytes
    // are unverified.
    if (EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(tag_size),
                            tag.data()) != 1) {
        wipe();
        throw refused();
    }
    int produced = 0;
    auto* tail = reinterpret_cast<unsigned char*>(plaintext.data() + written);
    if (EVP_CipherFinal_ex(context.get(), tail, &produced) != 1) {
        wipe();
        throw refused();
    }
}

}  // namespace quoravin::clients::catalog::protection
