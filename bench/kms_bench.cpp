// Encrypt and Decrypt of a 32-byte data key through Kms, as the KMS API makes them (key lookup
// with its due maintenance, the caller's decision over IAM, sealing, the blob), for an IAM user
// holding ten inline policies, with 1,000 and with 100,000 keys stored; beside the bare
// AES-256-GCM seal and open of OpenSSL's EVP on the same 32 bytes. Prints the cost of each and
// the ratios: the cost at 100,000 keys must stay within 1.5 times the cost at 1,000.
#include <fmt/format.h>
#include <openssl/evp.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "services/clock/clock.hpp"
#include "services/iam/directory.hpp"
#include "services/iam/principals/component.hpp"
#include "services/ids/id_source.hpp"
#include "services/kms/iam_authorizer.hpp"
#include "services/kms/kms.hpp"

namespace {

using namespace quoravin;
using services::kms::Caller;
using Clock = std::chrono::steady_clock;

constexpr const char* account = "123456789012";

// Nanoseconds per call of `step`, over the best of three runs of `rounds` calls.
template <class Step>
double per_call(int rounds, Step&& step) {
    double best = 1e300;
    for (int run = 0; run < 3; ++run) {
        const auto start = Clock::now();
        for (int i = 0; i < rounds; ++i) step(i);
        const std::chrono::duration<double, std::nano> spent = Clock::now() - start;
        best = std::min(best, spent.count() / rounds);
    }
    return best;
}

std::shared_ptr<services::iam::directory::Iam> directory_with_user() {
    auto clock = std::make_shared<services::clock::SystemClock>();
    auto iam = std::make_shared<services::iam::directory::Iam>(
        account, std::make_shared<services::ids::SequentialIds>(), clock);
    auto& principals = iam->principals();
    principals.create_principal("user", "alice", "/", {}, std::nullopt);
    for (int n = 0; n < 10; ++n) {
        // Nine policies for other services, one that allows the KMS calls.
        const std::string action = n == 9 ? "kms:*" : fmt::format("sqs:Send{}*", n);
        principals.put_principal_policy(
            "user", "alice", fmt::format("p{}", n),
            fmt::format(R"({{"Version":"2012-10-17","Statement":[{{"Effect":"Allow","Action":"{}","Resource":"*"}},{{"Effect":"Deny","Action":"iam:Delete{}*","Resource":"*"}}]}})",
                        action, n));
    }
    return iam;
}

// Encrypt then Decrypt through Kms with `keys` keys stored; ns per pair.
double through_kms(const std::shared_ptr<services::iam::directory::Iam>& iam, int keys) {
    auto kms = std::make_shared<services::kms::Kms>(
        account, std::make_shared<services::clock::SystemClock>(),
        std::make_shared<services::kms::IamKeyAuthorizer>(iam), std::string(account) + "/kms");
    const Caller root{std::string("arn:aws:iam::") + account + ":root", "", "AKIAROOT", ""};
    std::vector<std::string> ids;
    ids.reserve(keys);
    for (int n = 0; n < keys; ++n) {
        ids.push_back(kms->create(root, "us-east-1")["KeyMetadata"]["KeyId"].get<std::string>());
    }
    const Caller alice{std::string("arn:aws:iam::") + account + ":user/alice", "alice",
                       "AKIAALICE", ""};
    const auto data_key = services::kms::DataKey::random();
    const services::kms::EncryptionContext context{{"app", "bench"}};
    return per_call(20'000, [&](int i) {
        const auto& id = ids[static_cast<std::size_t>(i * 7919) % ids.size()];
        const auto sealed = kms->encrypt(alice, id, data_key, context);
        if (!(kms->decrypt(alice, sealed.blob, std::nullopt, context).second == data_key)) {
            std::abort();
        }
    });
}

// The bare seal and open: AES-256-GCM of 32 bytes with 24 bytes of associated data.
double bare_evp() {
    std::array<unsigned char, 32> key{}, plain{}, sealed{}, opened{};
    std::array<unsigned char, 12> nonce{};
    std::array<unsigned char, 16> tag{};
    const std::string associated(96, 'a');
    const auto* aad = reinterpret_cast<const unsigned char*>(associated.data());
    return per_call(200'000, [&](int i) {
        nonce[0] = static_cast<unsigned char>(i);
        int length = 0;
        EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
        EVP_EncryptInit_ex(context, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data());
        EVP_EncryptUpdate(context, nullptr, &length, aad, static_cast<int>(associated.size()));
        EVP_EncryptUpdate(context, sealed.data(), &length, plain.data(), 32);
        EVP_EncryptFinal_ex(context, sealed.data() + length, &length);
        EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, 16, tag.data());
        EVP_CIPHER_CTX_free(context);
        context = EVP_CIPHER_CTX_new();
        EVP_DecryptInit_ex(context, EVP_aes_256_gcm(), nullptr, key.data(), nonce.data());
        EVP_DecryptUpdate(context, nullptr, &length, aad, static_cast<int>(associated.size()));
        EVP_DecryptUpdate(context, opened.data(), &length, sealed.data(), 32);
        EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, 16, tag.data());
        if (EVP_DecryptFinal_ex(context, opened.data() + length, &length) != 1) std::abort();
        EVP_CIPHER_CTX_free(context);
    });
}

}  // namespace

int main() {
    const auto iam = directory_with_user();
    const double bare = bare_evp();
    const double small = through_kms(iam, 1'000);
    const double large = through_kms(iam, 100'000);
    std::printf("bare EVP AES-256-GCM seal+open (32 bytes): %10.0f ns\n", bare);
    std::printf("Kms Encrypt+Decrypt, 1,000 keys:            %10.0f ns  (%.1fx bare)\n", small,
                small / bare);
    std::printf("Kms Encrypt+Decrypt, 100,000 keys:          %10.0f ns  (%.1fx bare)\n", large,
                large / bare);
    std::printf("100,000 keys / 1,000 keys:                  %10.2f (bound 1.5)\n", large / small);
    return large / small <= 1.5 ? 0 : 1;
}
