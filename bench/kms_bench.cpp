// Encrypt and Decrypt of a 32-byte data key through Kms, as the KMS API makes them (key lookup
// with its due maintenance on the started engine, the caller's decision over IAM, sealing, the
// blob), for an IAM user holding ten inline policies, with 1,000 and with 100,000 keys stored;
// beside the bare AES-256-GCM seal and open of OpenSSL's EVP on the same 32 bytes. The three are
// measured in turns within one run, so that a loaded machine weighs on each alike. Prints the
// cost of each and the ratios: the cost at 100,000 keys must stay within 1.5 times the cost at
// 1,000.
#include <fmt/format.h>
#include <openssl/evp.h>
#include <stdlib.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "clients/catalog/change_log.hpp"
#include "test_support/memory_snapshot_store.hpp"
#include "clients/catalog/os_random.hpp"
#include "services/clock/clock.hpp"
#include "services/iam/directory.hpp"
#include "services/iam/principals/component.hpp"
#include "services/ids/id_source.hpp"
#include "services/iam/key_authorizer.hpp"
#include "services/kms/kms.hpp"

namespace {

using namespace quoravin;
using models::caller::Caller;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr const char* account = "123456789012";
constexpr int turns = 5;

// Nanoseconds per call of `step` over `rounds` calls.
template <class Step>
double per_call(int rounds, Step&& step) {
    const auto start = Clock::now();
    for (int i = 0; i < rounds; ++i) step(i);
    const std::chrono::duration<double, std::nano> spent = Clock::now() - start;
    return spent.count() / rounds;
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

// A KMS whose stored document holds `count` keys, started on it and a change log in
// `directory`, as the server starts it.
struct StoredKeys {
    StoredKeys(const std::shared_ptr<services::iam::directory::Iam>& iam, int count,
               const fs::path& directory) {
        nlohmann::json keys = nlohmann::json::object();
        ids.reserve(static_cast<std::size_t>(count));
        for (int n = 0; n < count; ++n) {
            services::kms::Key key;
            key.id = clients::catalog::random_uuid().value();
            key.arn = fmt::format("arn:aws:kms:us-east-1:{}:key/{}", account, key.id);
            key.region = "us-east-1";
            key.created = 1'700'000'000;
            key.versions.push_back(services::kms::Material::draw());
            keys[key.id] = services::kms::to_json(key);
            ids.push_back(key.id);
        }
        const std::string name_space = std::string(account) + "/kms";
        kms = std::make_shared<services::kms::Kms>(
            account, std::make_shared<services::clock::SystemClock>(),
            std::make_shared<services::iam::IamKeyAuthorizer>(iam), name_space);
        kms->start(std::make_shared<clients::catalog::MemorySnapshotStore>(
                       true, nlohmann::json{{"keys", std::move(keys)}}),
                   std::make_shared<clients::catalog::ChangeLog>(
                       directory, "kms", name_space, nullptr,
                       clients::catalog::ChangeLog::Options{}));
    }

    std::vector<std::string> ids;
    std::shared_ptr<services::kms::Kms> kms;
};

// Encrypt then Decrypt through Kms over its keys, in a stride across them; ns per pair.
double through_kms(const StoredKeys& stored, int rounds) {
    const Caller alice{std::string("arn:aws:iam::") + account + ":user/alice", "alice",
                       "AKIAALICE", ""};
    static const auto data_key = services::kms::random_secret();
    const services::kms::EncryptionContext context{{"app", "bench"}};
    return per_call(rounds, [&](int i) {
        const auto& id = stored.ids[static_cast<std::size_t>(i) * 7919 % stored.ids.size()];
        const auto sealed = stored.kms->encrypt(alice, id, data_key, context);
        if (!(stored.kms->decrypt(alice, sealed.blob, std::nullopt, context).plaintext ==
              data_key)) {
            std::abort();
        }
    });
}

// The bare seal and open: AES-256-GCM of 32 bytes with 96 bytes of associated data, a context
// made for each as KMS makes them, the cipher fetched once as KMS fetches it.
double bare_evp(int rounds) {
    static EVP_CIPHER* const cipher = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    std::array<unsigned char, 32> key{}, plain{}, sealed{}, opened{};
    std::array<unsigned char, 12> nonce{};
    std::array<unsigned char, 16> tag{};
    const std::string associated(96, 'a');
    const auto* aad = reinterpret_cast<const unsigned char*>(associated.data());
    return per_call(rounds, [&](int i) {
        nonce[0] = static_cast<unsigned char>(i);
        int length = 0;
        EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
        EVP_EncryptInit_ex(context, cipher, nullptr, key.data(), nonce.data());
        EVP_EncryptUpdate(context, nullptr, &length, aad, static_cast<int>(associated.size()));
        EVP_EncryptUpdate(context, sealed.data(), &length, plain.data(), 32);
        EVP_EncryptFinal_ex(context, sealed.data() + length, &length);
        EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, 16, tag.data());
        EVP_CIPHER_CTX_free(context);
        context = EVP_CIPHER_CTX_new();
        EVP_DecryptInit_ex(context, cipher, nullptr, key.data(), nonce.data());
        EVP_DecryptUpdate(context, nullptr, &length, aad, static_cast<int>(associated.size()));
        EVP_DecryptUpdate(context, opened.data(), &length, sealed.data(), 32);
        EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_SET_TAG, 16, tag.data());
        if (EVP_DecryptFinal_ex(context, opened.data() + length, &length) != 1) std::abort();
        EVP_CIPHER_CTX_free(context);
    });
}

fs::path bench_root() {
    const char* base = std::getenv("QUORAVIN_BENCH_DIR");
    const fs::path parent = base ? fs::path(base) : fs::temp_directory_path();
    std::string pattern = (parent / "kms-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return fs::path(pattern);
}

}  // namespace

int main() {
    const auto root = bench_root();
    int status = 0;
    {
        const auto iam = directory_with_user();
        const StoredKeys small(iam, 1'000, root / "small");
        const StoredKeys large(iam, 100'000, root / "large");
        double bare = 1e300, at_small = 1e300, at_large = 1e300;
        // Warm both catalogs once, then the best of each over turns taken one after the other.
        through_kms(small, 2'000);
        through_kms(large, 2'000);
        for (int turn = 0; turn < turns; ++turn) {
            bare = std::min(bare, bare_evp(100'000));
            at_small = std::min(at_small, through_kms(small, 10'000));
            at_large = std::min(at_large, through_kms(large, 10'000));
        }
        std::printf("bare EVP AES-256-GCM seal+open (32 bytes): %10.0f ns\n", bare);
        std::printf("Kms Encrypt+Decrypt, 1,000 keys:            %10.0f ns  (%.1fx bare)\n",
                    at_small, at_small / bare);
        std::printf("Kms Encrypt+Decrypt, 100,000 keys:          %10.0f ns  (%.1fx bare)\n",
                    at_large, at_large / bare);
        std::printf("100,000 keys / 1,000 keys:                  %10.2f (bound 1.5)\n",
                    at_large / at_small);
        status = at_large / at_small <= 1.5 ? 0 : 1;
    }
    fs::remove_all(root);
    return status;
}
