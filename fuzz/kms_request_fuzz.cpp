// Sends arbitrary bytes as the body of a KMS call (the first byte picks the operation) through
// the request layer's admission, member checks and member readers, and then through the endpoint
// to an in-memory KMS whose one key every call may use, so that the fixed values, encryption
// contexts, plaintexts, blobs, deletion windows and policy texts are all reached. A refusal must
// be a 400, 403 or 404 answer.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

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

class AllowAll final : public services::kms::KeyAuthorizer {
  public:
    bool allowed(const services::kms::Caller&, std::string_view, std::string_view,
                 const std::optional<std::string>&,
                 const services::kms::EncryptionContext&) const override {
        return true;
    }
};

void readers(const std::string& operation, const std::string& body) {
    try {
        const auto call = routes::kms::admit("TrentService." + operation, body);
        (void)routes::kms::encryption_context(call.body);
        (void)routes::kms::deletion_window(call.body);
        (void)routes::kms::plaintext(call.body);
    } catch (const AwsError& error) {
        if (error.status != 400) std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const auto kms = std::make_shared<services::kms::Kms>(
        "123456789012", std::make_shared<services::clock::SystemClock>(),
        std::make_shared<AllowAll>(), "123456789012/kms");
    static const routes::kms::KmsEndpoint endpoint(kms);
    if (size == 0) return 0;
    const std::string operation(operations[data[0] % std::size(operations)]);
    const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);
    readers(operation, body);
    AwsRequest request;
    request.region = Region("us-east-1");
    request.service = ServiceName("kms");
    request.method = "POST";
    request.path = "/";
    request.headers["x-amz-target"] = "TrentService." + operation;
    request.headers[std::string(models::request::verified_arn_header)] =
        "arn:aws:iam::123456789012:root";
    request.body = body;
    const auto response = endpoint.respond(std::move(request));
    if (response.status != 200 && response.status != 400 && response.status != 403 &&
        response.status != 404) {
        std::abort();
    }
    return 0;
}
