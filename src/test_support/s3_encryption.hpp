// Test doubles for S3 server-side encryption: a KMS key provider held in memory, whose data keys
// are "wrapped" under a per-provider secret, which counts its calls and can refuse a caller,
// and the request headers of an SSE-C key. For tests only; the provider is safe to share
// between the threads of one test.
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include "models/base64.hpp"
#include "models/error.hpp"
#include "models/s3/records.hpp"
#include "services/invocation/key_provider.hpp"
#include "services/kms/sealing.hpp"
#include "services/s3/checksum.hpp"

namespace quoravin::services::s3::testing {

class FakeKeys final : public invocation::KeyProvider {
  public:
    // The ARN a bare key id stands for.
    static std::string arn(std::string_view key_id) {
        return "arn:aws:kms:us-east-1:000000000000:key/" + std::string(key_id);
    }

    invocation::GeneratedKey generate(const models::caller::Caller& caller, std::string_view key_id,
                                      const kms::EncryptionContext& context) override {
        ++generated;
        authorize(caller, key_id, "GenerateDataKey", context);
        auto plain = kms::random_secret();
        return {plain, wrap_key(key_id, plain, context)};
    }
    kms::WrappedKey wrap(const models::caller::Caller& caller, std::string_view key_id,
                         const kms::DataKey& data_key,
                         const kms::EncryptionContext& context) override {
        authorize(caller, key_id, "Encrypt", context);
        return wrap_key(key_id, data_key, context);
    }
    kms::DataKey unwrap(const models::caller::Caller& caller, const kms::WrappedKey& wrapped,
                        const kms::EncryptionContext& context) override {
        ++unwrapped;
        authorize(caller, wrapped.key_id, "Decrypt", context);
        std::lock_guard lock(mutex_);
        const auto found = keys_.find(wrapped.ciphertext);
        if (found == keys_.end() || found->second.first != context) {
            throw models::error::AwsError("InvalidCiphertextException",
                                          "Ciphertext authentication failed", 400);
        }
        return found->second.second;
    }
    void authorize(const models::caller::Caller& caller, std::string_view, std::string_view action,
                   const kms::EncryptionContext&) override {
        if (caller.arn == refused_arn || (refused_action == action && !refused_action.empty()) ||
            (caller.service_principal == refused_principal && !refused_principal.empty())) {
            throw models::error::AwsError("AccessDeniedException", "KMS access denied", 403);
        }
    }

    std::atomic<int> generated{0};
    std::atomic<int> unwrapped{0};
    // A caller of this ARN or service principal, or any call of this action, is refused.
    std::string refused_arn = "arn:aws:iam::000000000000:user/refused";
    std::string refused_principal;
    std::string refused_action;

  private:
    kms::WrappedKey wrap_key(std::string_view key_id, const kms::DataKey& key,
                             const kms::EncryptionContext& context) {
        std::lock_guard lock(mutex_);
        const std::string ciphertext = "sealed-" + std::to_string(keys_.size());
        keys_.emplace(ciphertext, std::make_pair(context, key));
        return {key_id.starts_with("arn:") ? std::string(key_id) : arn(key_id), 0, ciphertext};
    }

    std::mutex mutex_;
    std::map<std::string, std::pair<kms::EncryptionContext, kms::DataKey>> keys_;
};

// The three SSE-C headers of `key` under `prefix` ("x-amz-server-side-encryption-customer-" by
// default).
inline models::s3::Headers customer_headers(
    std::string_view key, std::string prefix = "x-amz-server-side-encryption-customer-") {
    auto digest = checksum::RunningDigest::md5();
    digest.update(key.data(), key.size());
    return {{prefix + "algorithm", "AES256"},
            {prefix + "key", models::base64::encode(key)},
            {prefix + "key-md5", models::base64::encode(digest.finish())}};
}

}  // namespace quoravin::services::s3::testing
