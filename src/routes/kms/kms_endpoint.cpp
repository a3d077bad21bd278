/*
 * Dispatches KMS calls through one compile-time table that ties an operation name to its handler,
 * the members a request may send and those its reply may carry. A call passes admit, which reads
 * the same table by way of members_of, then the caller check, and then reaches the handler, which
 * reads the admitted body and calls the Kms object. Handlers report bad input by throwing
 * AwsError, which respond turns into the error reply.
 */
#include "routes/kms/kms_endpoint.hpp"

#include "models/base64.hpp"
#include "models/operation_table.hpp"
#include "routes/kms/operations.hpp"
#include "routes/kms/request.hpp"
#include "services/kms/kms.hpp"

namespace quoravin::routes::kms {

namespace {

using models::caller::Caller;
using services::kms::Kms;

using nlohmann::json;
using Handler = json (*)(Kms& kms, const Caller& caller, const AwsRequest& request,
                         const Admitted& call);

// What the dispatch reads of an operation beyond its handler: the members a request may send,
// and for a changing operation the members of its change summary that its reply carries, as
// KMS answers them (most changes answer nothing).
struct Terms {
    // Up to four names, the rest left empty. A member missing here is refused by admit before a
    // handler runs, so a handler that starts to read a new member needs it in its row too.
    Members members;
    Members reply = {};
};
using Operation = models::operation_table::Operation<Handler, Terms>;

json create_key(Kms& kms, const Caller& caller, const AwsRequest& request, const Admitted&) {
    return kms.create(caller, request.region.name());
}

json list_keys(Kms& kms, const Caller& caller, const AwsRequest&, const Admitted&) {
    return kms.list(caller);
}

// The member function is a template argument, so an instantiation such as of_key<&Kms::describe>
// is a plain function that fits Handler. GetKeyPolicy's "PolicyName" is not passed on: admit has
// already held it to "default".
template <json (Kms::*operation)(const Caller&, std::string_view)>
json of_key(Kms& kms, const Caller& caller, const AwsRequest&, const Admitted& call) {
    return (kms.*operation)(caller, required_text(call.body, "KeyId"));
}

json encrypt(Kms& kms, const Caller& caller, const AwsRequest&, const Admitted& call) {
    const auto& body = call.body;
    // The order of these reads decides which error a call with several faults gets: a bad context
    // first, then a bad plaintext, then a missing "KeyId".
    const auto context = encryption_context(body);
    const auto data_key = plaintext(body);
    const auto sealed = kms.encrypt(caller, required_text(body, "KeyId"), data_key, context);
    return {{"CiphertextBlob", models::base64::encode(sealed.blob)},
            {"KeyId", sealed.arn},
            {"EncryptionAlgorithm", "SYMMETRIC_DEFAULT"}};
}

json decrypt(Kms& kms, const Caller& caller, const AwsRequest&, const Admitted& call) {
    const auto& body = call.body;
    const auto context = encryption_context(body);
    const auto blob = ciphertext_blob(body);
    // A "KeyId" that is not a text matches no blob's key: it is refused as another key.
    std::optional<std::string> key_id;
    // Without "KeyId" the optional stays unset and the blob alone tells Kms which key to use. A
    // null counts as present here, so it is not the same as leaving the member out.
    if (const auto* found = members(body).find("KeyId"); found != nullptr) {
        key_id = found->is_string() ? found->get<std::string>() : std::string();
    }
    const auto opened = kms.decrypt(caller, blob, key_id, context);
    return {{"Plaintext", models::base64::encode(opened.plaintext.view())},
            {"KeyId", opened.arn},
            {"EncryptionAlgorithm", "SYMMETRIC_DEFAULT"},
            {"KeyMaterialId", services::kms::material_id(opened.arn, opened.version)}};
}

json generate_data_key(Kms& kms, const Caller& caller, const AwsRequest&, const Admitted& call) {
    const auto& body = call.body;
    const auto context = encryption_context(body);
    // Checked before generate, so a refused size makes no data key.
    check_data_key_size(body);
    const auto generated = kms.generate(caller, required_text(body, "KeyId"), context);
    const auto blob = services::kms::encode_blob(services::kms::blob_of(generated.wrapped));
    return {{"Plaintext", models::base64::encode(generated.plaintext.view())},
            {"CiphertextBlob", models::base64::encode(blob)},
            {"KeyId", generated.wrapped.key_id},
            {"KeyMaterialId",
             services::kms::material_id(generated.wrapped.key_id, generated.wrapped.version)}};
}

// Declared ahead because the two depend on each other: mutate reads its row's reply members, and
// the table that holds the rows takes the address of mutate.
const Members& reply_members(std::string_view operation);

// The changing operations: Kms::mutate decides what the name does; the reply carries the
// members of its summary that the operation's row names.
json mutate(Kms& kms, const Caller& caller, const AwsRequest&, const Admitted& call) {
    const auto& body = call.body;
    // Read for each changing operation, yet admit lets "PendingWindowInDays" through for
    // ScheduleKeyDeletion alone, so the others pass an unset window.
    const auto window = deletion_window(body);
    std::optional<std::string> policy;
    if (call.operation == "PutKeyPolicy") policy = required_text(body, "Policy");
    const auto summary =
        kms.mutate(caller, required_text(body, "KeyId"), call.operation, window, std::move(policy));
    // An explicit object, since a default json is null: EnableKey names no reply members and so
    // answers {}.
    json out = json::object();
    for (const auto member : reply_members(call.operation)) {
        if (member.empty()) continue;
        const auto found = summary.find(member);
        if (found != summary.end() && !found->is_null()) out[std::string(member)] = *found;
    }
    return out;
}

// clang-format off
constexpr auto operations_table = models::operation_table::table<Operation>({
    {"CreateKey", false, create_key, {{"KeyUsage", "KeySpec", "Origin", "MultiRegion"}}},
    {"ListKeys", true, list_keys, {}},
    {"DescribeKey", true, of_key<&Kms::describe>, {{"KeyId"}}},
    {"GetKeyPolicy", true, of_key<&Kms::policy>, {{"KeyId", "PolicyName"}}},
    {"GetKeyRotationStatus", true, of_key<&Kms::rotation>, {{"KeyId"}}},
    {"ListResourceTags", true, of_key<&Kms::tags>, {{"KeyId"}}},
    {"EnableKey", false, mutate, {{"KeyId"}}},
    {"DisableKey", false, mutate, {{"KeyId"}}},
    {"CancelKeyDeletion", false, mutate, {{"KeyId"}, {"KeyId"}}},
    {"EnableKeyRotation", false, mutate, {{"KeyId"}}},
    {"DisableKeyRotation", false, mutate, {{"KeyId"}}},
    {"RotateKeyOnDemand", false, mutate, {{"KeyId"}, {"KeyId"}}},
    {"ScheduleKeyDeletion", false, mutate, {{"KeyId", "PendingWindowInDays"},
                                            {"KeyId", "DeletionDate", "KeyState", "PendingWindowInDays"}}},
    {"PutKeyPolicy", false, mutate, {{"KeyId", "PolicyName", "Policy"}}},
    {"Encrypt", false, encrypt, {{"KeyId", "Plaintext", "EncryptionContext", "EncryptionAlgorithm"}}},
    {"Decrypt", false, decrypt, {{"KeyId", "CiphertextBlob", "EncryptionContext", "EncryptionAlgorithm"}}},
    {"GenerateDataKey", false, generate_data_key, {{"KeyId", "KeySpec", "NumberOfBytes", "EncryptionContext"}}},
});
// clang-format on
static_assert(models::operation_table::lists_exactly(operations_table, operations::names));

// The row is used without a null test, so the name must be in the table. That holds for mutate,
// which is reached through the row of that very name.
const Members& reply_members(std::string_view operation) {
    return operations_table.find(operation)->terms.reply;
}

}  // namespace

const Members* members_of(std::string_view operation) {
    const auto* row = operations_table.find(operation);
    return row == nullptr ? nullptr : &row->terms.members;
}

AwsResponse KmsEndpoint::respond(AwsRequest request) const {
    return models::endpoint::guarded_answer(
        "KMS request",
        [&] {
            // admit does not look into values such as "EncryptionContext"; the handlers do, after
            // the caller check. An unsigned Encrypt with a null context therefore gets the 403,
            // not the 400.
            const auto call = admit(request.header("x-amz-target"), request.body.view());
            const auto caller = Caller::request(request);
            if (caller.empty()) {
                throw AwsError("AccessDeniedException", "Verified identity required", 403);
            }
            // Not null here: admit has refused names without a row.
            const auto* operation = operations_table.find(call.operation);
            return reply_.success(request.request_id,
                                  operation->handler(*service_, caller, request, call));
        },
        [&](const AwsError& error) { return reply_.error(error, request.request_id); });
}

}  // namespace quoravin::routes::kms
