#include "routes/kms/kms_endpoint.hpp"

#include "models/base64.hpp"
#include "routes/kms/request.hpp"
#include "services/kms/kms.hpp"

namespace quoravin::routes::kms {

namespace {

using models::caller::Caller;
using services::kms::Kms;

nlohmann::json run(Kms& kms, const Caller& caller, const AwsRequest& request,
                   const Admitted& call) {
    const auto& operation = call.operation;
    const auto& body = call.body;
    const auto context = encryption_context(body);
    if (operation == "CreateKey") return kms.create(caller, request.region.name());
    if (operation == "ListKeys") return kms.list(caller);
    if (operation == "DescribeKey") return kms.describe(caller, required_text(body, "KeyId"));
    if (operation == "GetKeyPolicy") return kms.policy(caller, required_text(body, "KeyId"));
    if (operation == "GetKeyRotationStatus") {
        return kms.rotation(caller, required_text(body, "KeyId"));
    }
    if (operation == "Encrypt") {
        const auto data_key = plaintext(body);
        const auto sealed = kms.encrypt(caller, required_text(body, "KeyId"), data_key, context);
        return {{"CiphertextBlob", models::base64::encode(sealed.blob)},
                {"KeyId", sealed.arn},
                {"EncryptionAlgorithm", "SYMMETRIC_DEFAULT"}};
    }
    if (operation == "Decrypt") {
        const auto blob = ciphertext_blob(body);
        // A "KeyId" that is not a text matches no blob's key: it is refused as another key.
        std::optional<std::string> key_id;
        if (const auto found = body.find("KeyId"); found != body.end()) {
            key_id = found->is_string() ? found->get<std::string>() : std::string();
        }
        const auto [arn, data_key] = kms.decrypt(caller, blob, key_id, context);
        return {{"Plaintext", models::base64::encode(data_key.view())},
                {"KeyId", arn},
                {"EncryptionAlgorithm", "SYMMETRIC_DEFAULT"}};
    }
    if (operation == "GenerateDataKey") {
        check_data_key_size(body);
        const auto generated = kms.generate(caller, required_text(body, "KeyId"), context);
        const auto blob = services::kms::encode_blob(services::kms::blob_of(generated.wrapped));
        return {{"Plaintext", models::base64::encode(generated.plaintext.view())},
                {"CiphertextBlob", models::base64::encode(blob)},
                {"KeyId", generated.wrapped.key_id}};
    }
    // The changing operations: Kms::mutate decides what the name does.
    const auto window = deletion_window(body);
    std::optional<std::string> policy;
    if (operation == "PutKeyPolicy") policy = required_text(body, "Policy");
    return kms.mutate(caller, required_text(body, "KeyId"), operation, window, std::move(policy));
}

}  // namespace

KmsEndpoint::KmsEndpoint(std::shared_ptr<Kms> service) : service_(std::move(service)) {}

models::request::Protocol KmsEndpoint::protocol(const AwsRequest&) const {
    return models::request::Protocol::Json;
}

AwsResponse KmsEndpoint::respond(AwsRequest request) const {
    return models::endpoint::guarded_answer(
        "KMS request",
        [&] {
            const auto call = admit(request.header("x-amz-target"), request.body.view());
            const auto caller = Caller::request(request);
            if (caller.empty()) {
                throw AwsError("AccessDeniedException", "Verified identity required", 403);
            }
            return reply_.success(request.request_id, run(*service_, caller, request, call));
        },
        [&](const AwsError& error) { return reply_.error(error, request.request_id); });
}

}  // namespace quoravin::routes::kms
