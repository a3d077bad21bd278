// SecretProtector: seals and opens values with AES-256-GCM under one 32-byte key, as the text
// "quoravin:v1:" + base64(nonce, ciphertext, tag). Built once per key file at start and shared
// (std::shared_ptr<const SecretProtector>); immutable, safe to use from any thread without a lock.
#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace quoravin::clients::catalog::protection {

class SecretProtector {
public:
    static constexpr std::size_t key_size = 32;

    // Opens the key file, or creates it with a fresh random key (mode 0600, synced, its
    // directory made private) when it does not exist. An existing file must be owner-only and
    // hold exactly 32 bytes. Throws AwsError (InternalFailure) naming the failed step.
    static std::shared_ptr<const SecretProtector> open_or_create(const std::filesystem::path& path);

    // A protector over a key held in memory. Cannot fail.
    static std::shared_ptr<const SecretProtector> from_key(
        std::span<const unsigned char, key_size> key);

    // Fills the nonce of a value sealed with `associated`.
    using NonceSource =
        std::function<void(std::string_view associated, std::span<unsigned char> nonce)>;
    // A protector whose nonces come from `nonces` instead of the system's random source, for
    // tests that compare sealed bytes. Never for real data: a nonce used twice under one key
    // gives the seal away.
    static std::shared_ptr<const SecretProtector> with_nonces_for_tests(
        std::span<const unsigned char, key_size> key, NonceSource nonces);

    SecretProtector(const SecretProtector&) = delete;
    SecretProtector& operator=(const SecretProtector&) = delete;
    ~SecretProtector();

    // Seals `plaintext` under a fresh nonce; `associated` is authenticated but not stored.
    // Throws AwsError "Secret encryption failed".
    std::string protect(std::string_view plaintext, std::string_view associated) const;

    // Seals a text given in pieces into the same text `protect` writes for their concatenation:
    // "quoravin:v1:" and the base64 of nonce, ciphertext and tag, handed out piece by piece, so
    // that neither the text nor its seal is ever held whole. Built by `sealer`; one thread.
    class Sealer {
      public:
        Sealer(const Sealer&) = delete;
        Sealer& operator=(const Sealer&) = delete;
        ~Sealer();
        // Appends to `out` the sealed text of `piece` that can be written so far (the prefix
        // and the nonce's with the first piece). Throws AwsError "Secret encryption failed".
        void add(std::string_view piece, std::string& out);
        // Appends the rest: the last ciphertext bytes and the tag, padded. Once.
        void finish(std::string& out);

      private:
        friend class SecretProtector;
        struct Cipher;
        explicit Sealer(std::unique_ptr<Cipher> cipher);
        // Encodes `bytes` after the bytes kept from before, keeping the last 0–2 that do not
        // fill a base64 group.
        void encode(std::string_view bytes, std::string& out);
        std::unique_ptr<Cipher> cipher_;
        std::string carry_;   // at most 2 bytes
        std::string buffer_;  // ciphertext of one piece
        bool started_ = false;
    };
    // A sealer under a fresh nonce; `associated` is authenticated but not stored. Throws
    // AwsError "Secret encryption failed".
    std::unique_ptr<Sealer> sealer(std::string_view associated) const;

    // Opens a sealed text; succeeds only with the key and associated data it was sealed with.
    // Throws AwsError: "Unknown protected value format", "Corrupt protected value",
    // "Cannot authenticate encrypted value".
    std::string unprotect(std::string_view sealed, std::string_view associated) const;
    // The same into `plaintext`, with `scratch` for the decoded seal: both buffers are used
    // again, so that a caller opening many values allocates once. Fails as `unprotect` does,
    // leaving `plaintext` empty.
    void unprotect_into(std::string_view sealed, std::string_view associated,
                        std::string& plaintext, std::string& scratch) const;

    // A key of its own for `label` (HMAC-SHA256 of the label under this key): the same for the
    // same key and label, across restarts, and telling nothing of this key or of another
    // label's. For secrets that must outlive the process without being stored.
    std::array<unsigned char, key_size> derive(std::string_view label) const;

private:
    explicit SecretProtector(std::span<const unsigned char, key_size> key);

    // Kept for the life of the protector and wiped on destruction; each operation builds its
    // own cipher context from it, which keeps concurrent use free of shared mutable state.
    std::array<unsigned char, key_size> key_{};
    NonceSource nonces_;  // empty: the system's random source
};

}  // namespace quoravin::clients::catalog::protection
