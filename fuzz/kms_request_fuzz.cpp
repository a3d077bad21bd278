// Sends arbitrary bytes as the body of a KMS call (the first byte picks the operation) through
// the request layer's admission, member checks and member readers, and then through the endpoint
// to an in-memory KMS that holds one key every call may use: "@K" in a body stands for that
// key's id and "@B" for a CiphertextBlob sealed under it, so that the fixed values, encryption
// contexts, plaintexts, blobs, deletion windows, policy texts and the key's changes are all
// reached. A refusal must be a 400, 403 or 404 answer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "models/base64.hpp"
#include "models/internal_headers.hpp"
#include "routes/kms/kms_endpoint.hpp"
#include "routes/kms/request.hpp"
#include "services/kms/kms.hpp"

namespace {

using namespace quoravin;

constexpr std::string_view operations[] = {
    "CreateKey",           "ListKeys",          "DescribeKey",         "GetKeyPolicy",
    "GetKeyRotationStatus", "EnableKey",        "DisableKey",          "CancelKeyDeletion",
    "EnableKeyRotation",   "DisableKeyRotation", "RotateKeyOnDemand",  "ScheduleKeyDeletion",
    "PutKeyPolicy",        "Encrypt",           "Decrypt",             "GenerateDataKey",
    "Sign"};
// CreateKey is sent only while fewer keys than this were made, so that a long run stays small.
constexpr int most_keys = 1'000;

class AllowAll final : public services::kms::KeyAuthorizer {
  public:
    bool allowed(const models::caller::Caller&, std::string_view, std::string_view,
                 const std::optional<std::string>&,
                 const services::kms::EncryptionContext&) const override {
        return true;
    }
};

const models::caller::Caller root{"arn:aws:iam::123456789012:root", "", "AKIAROOT", ""};

// The KMS every input reaches; its state lives in memory only (never started on a store).
struct Target {
    Target() {
        key = kms->create(root, "us-east-1")["KeyMetadata"]["KeyId"].get<std::string>();
        blob = models::base64::encode(
            kms->encrypt(root, key, services::kms::random_secret(), {}).blob);
    }
    std::shared_ptr<services::kms::Kms> kms = std::make_shared<services::kms::Kms>(
        "123456789012", std::make_shared<services::clock::SystemClock>(),
        std::make_shared<AllowAll>(), "123456789012/kms");
    routes::kms::KmsEndpoint endpoint{kms};
    std::string key;
    std::string blob;
    int created = 1;
};

void replace_all(std::string& text, std::string_view from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

void readers(const std::string& operation, const std::string& body) {
    try {
        const auto call = routes::kms::admit("TrentService." + operation, body);
        (void)routes::kms::encryption_context(call.body);
        (void)routes::kms::deletion_window(call.body);
        (void)routes::kms::plaintext(call.body);
        (void)routes::kms::ciphertext_blob(call.body);
        routes::kms::check_data_key_size(call.body);
    } catch (const AwsError& error) {
        if (error.status != 400) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Target target;
    if (size == 0) return 0;
    const std::string operation(operations[data[0] % std::size(operations)]);
    if (operation == "CreateKey" && target.created >= most_keys) return 0;
    std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
    replace_all(body, "@K", target.key);
    replace_all(body, "@B", target.blob);
    readers(operation, body);
    AwsRequest request;
    request.region = Region("us-east-1");
    request.service = ServiceName("kms");
    request.method = "POST";
    request.path = "/";
    request.headers["x-amz-target"] = "TrentService." + operation;
    request.headers[std::string(models::request::verified_arn_header)] = root.arn;
    request.headers[std::string(models::request::verified_access_key_header)] =
        root.access_key_id;
    request.body = body;
    const auto response = target.endpoint.respond(std::move(request));
    if (response.status != 200 && response.status != 400 && response.status != 403 &&
        response.status != 404) {
        std::abort();
    }
    if (operation == "CreateKey" && response.status == 200) ++target.created;
    return 0;
}
