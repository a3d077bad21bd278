// Renames in directory buckets: the record moves from its source key to its destination key in
// one commit, under conditions on both, with receipts that make retries idempotent.
#include "services/s3/directory/renames.hpp"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>

#include "models/error.hpp"
#include "models/json/reader.hpp"
#include "services/s3/components.hpp"
#include "services/s3/directory/directory_buckets.hpp"
#include "services/s3/directory/records.hpp"
#include "services/s3/objects.hpp"

namespace quoravin::services::s3 {

using models::error::AwsError;

namespace directory {

namespace {

AwsError precondition() {
    return AwsError("PreconditionFailed", "At least one precondition failed", 412);
}
AwsError date_failed() { return AwsError("PreconditionFailed", "Rename date condition failed", 412); }
AwsError bad_date() { return AwsError("InvalidArgument", "Invalid conditional date", 400); }

// Header dates carry whole seconds, so the fraction is dropped: an object modified at 100.9 counts
// as 100 and still passes If-Unmodified-Since with 100.
std::int64_t seconds(models::date_time::Instant instant) {
    return std::chrono::floor<std::chrono::seconds>(instant).time_since_epoch().count();
}

}  // namespace

// Checks the ETags first and the dates after them, so a request that breaks both reports the ETag
// failure.
void conditions(const models::s3::Object* object, const ObjectConditions& given) {
    // If-Match needs an object: even "*" fails when there is none. If-None-Match below is the
    // reverse and passes whenever the key is empty.
    if (given.if_match &&
        (object == nullptr || (*given.if_match != "*" && *given.if_match != object->etag))) {
        throw precondition();
    }
    if (given.if_none_match && object != nullptr &&
        (*given.if_none_match == "*" || *given.if_none_match == object->etag)) {
        throw precondition();
    }
    // Without an object no date condition can hold, so a readable date fails and an unreadable one
    // is reported as invalid. If both dates are given, only If-Modified-Since is looked at.
    if (object == nullptr) {
        const auto& date = given.if_modified_since ? given.if_modified_since
                                                   : given.if_unmodified_since;
        if (!date) return;
        if (!*date) throw bad_date();
        throw date_failed();
    }
    const auto modified = seconds(object->modified);
    // The outer optional tells whether the header was sent, the inner one whether it parsed; hence
    // the double dereference.
    if (given.if_modified_since) {
        if (!*given.if_modified_since) throw bad_date();
        // An equal time fails here but passes the check below. For an object modified at 100,
        // If-Modified-Since 100 is refused and 99 passes, while If-Unmodified-Since 100 passes and
        // 99 is refused.
        if (modified <= **given.if_modified_since) throw date_failed();
    }
    if (given.if_unmodified_since) {
        if (!*given.if_unmodified_since) throw bad_date();
        if (modified > **given.if_unmodified_since) throw date_failed();
    }
}

// JSON objects sort their members, so equal parameters give equal text whatever order the headers
// came in. The bucket is not included because receipts are stored in the bucket's own settings.
std::string rename_signature(const RenameRequest& rename, std::string_view destination,
                             std::string_view source) {
    nlohmann::json headers = nlohmann::json::object();
    for (const auto& [name, value] : rename.condition_headers) headers[name] = value;
    // dump throws on text that is not valid UTF-8, which a key or header may contain; that becomes
    // a client error here.
    try {
        return nlohmann::json{{"destination", destination}, {"headers", std::move(headers)},
                              {"source", source}}
            .dump();
    } catch (const nlohmann::json::exception&) {
        throw AwsError("InvalidRequest", "Rename encoding failed", 400);
    }
}

RenameReceipts decode_receipts(std::string_view text) {
    const AwsError corrupt("InternalFailure", "Corrupt rename receipts", 500);
    nlohmann::json value;
    try {
        value = models::json::parse(text, {.max_depth = 8});
    } catch (const models::json::SyntaxError&) {
        throw corrupt;
    }
    if (!value.is_object()) throw corrupt;
    RenameReceipts out;
    for (const auto& [token, receipt] : value.items()) {
        if (!receipt.is_object()) throw corrupt;
        const auto signature = receipt.find("signature");
        const auto expires = receipt.find("expires");
        if (signature == receipt.end() || !signature->is_string() || expires == receipt.end() ||
            !expires->is_number_integer()) {
            throw corrupt;
        }
        // The setting stores when a receipt ends while the map holds when it was created, so this
        // conversion and the one in encode_receipts must stay inverse to each other.
        out.emplace(token,
                    RenameReceipt{.fingerprint = signature->get<std::string>(),
                                  .created = kReceiptLifetime.created_of(expires->get<std::int64_t>())});
    }
    return out;
}

std::string encode_receipts(const RenameReceipts& receipts) {
    // Members in the order written: signature, then expires.
    std::string out = "{";
    for (const auto& [token, receipt] : receipts) {
        if (out.size() > 1) out += ',';
        // Dumped as JSON because a valid token may contain quotes and backslashes. The fingerprint
        // is itself JSON text and is escaped into a string the same way.
        out += nlohmann::json(token).dump();
        out += R"(:{"signature":)";
        out += nlohmann::json(receipt.fingerprint).dump();
        out += R"(,"expires":)";
        out += std::to_string(kReceiptLifetime.expiry(receipt.created));
        out += '}';
    }
    out += '}';
    return out;
}

// The range leaves out spaces, control characters and every byte beyond ASCII. The empty token
// needs its own test, as all_of is true for it.
bool valid_token(std::string_view token) {
    return !token.empty() && token.size() <= 64 &&
           std::all_of(token.begin(), token.end(), [](char c) { return c >= '!' && c <= '~'; });
}

}  // namespace directory

void directory::DirectoryBuckets::rename_directory_object(const RenameRequest& rename,
                                                          std::string_view bucket_name,
                                                          const std::string& destination,
                                                          const std::string& source) {
    const auto& conditions = rename.conditions;
    auto& self = s3();
    objects::validate_key_tags(destination.size(), {});
    objects::validate_key_tags(source.size(), {});
    // Equal keys must be refused before the gates are taken, since the code below would lock the
    // same gate twice.
    if (destination.empty() || source.empty() || destination.ends_with('/') ||
        source.ends_with('/') || destination == source) {
        throw AwsError("InvalidRequest", "Rename requires distinct non-directory object keys", 400);
    }
    // Key gates in byte order, then the bucket gate, as every writer takes them.
    const auto& first = std::min(destination, source);
    // A fixed order keeps two opposite renames from blocking each other: "a" to "b" and "b" to "a"
    // both take "a" first. Each gate handle is declared before its guard, so it outlives the
    // unlock on every way out, exceptions included.
    const auto& second = std::max(destination, source);
    const auto first_gate = changes_.key_gate(bucket_name, first);
    std::lock_guard first_lock(*first_gate);
    const auto second_gate = changes_.key_gate(bucket_name, second);
    std::lock_guard second_lock(*second_gate);
    const auto bucket_gate = changes_.gate(bucket_name);
    std::lock_guard bucket_lock(*bucket_gate);

    // Read only once the gates are held, so that the checks and the commit rest on the same state.
    const BucketPtr read = self.bucket(bucket_name);
    if (!directory::metadata(*read)) {
        throw AwsError("InvalidRequest", "RenameObject requires directory bucket", 400);
    }
    const auto& token = rename.client_token;
    if (token && !directory::valid_token(*token)) {
        throw AwsError("InvalidArgument", "Invalid rename client token", 400);
    }
    // Built even without a client token, so parameters that cannot be encoded are refused either
    // way.
    const auto signature = directory::rename_signature(rename, destination, source);
    directory::RenameReceipts receipts;
    if (const auto stored = read->settings.find(std::string(directory::kRenames));
        stored != read->settings.end()) {
        receipts = directory::decode_receipts(stored->second);
    }
    const auto now = std::chrono::floor<std::chrono::seconds>(self.clock().now())
                         .time_since_epoch()
                         .count();
    // Runs before the lookup, so a receipt past its lifetime does not count as a replay.
    models::aws::idempotency::sweep(receipts, now, directory::kReceiptLifetime);
    if (token) {
        const auto held = receipts.find(*token);
        // Must come before the source is looked up: a retry of a rename that succeeded finds its
        // source gone and would otherwise answer NoSuchKey. The same token with the same signature
        // returns without changes, with another signature it is refused.
        if (models::aws::idempotency::replayed(
                held == receipts.end() ? nullptr : &held->second, signature,
                AwsError("IdempotencyParameterMismatch",
                         "Client token reused with different rename parameters", 400))) {
            return;
        }
        // Every SDK sends a token, so a full set of receipts gives up the one that expires
        // first instead of refusing the rename.
        models::aws::idempotency::make_room(receipts, directory::kMaxReceipts);
    }
    if (const auto& none = rename.if_none_match; none && *none != "*") {
        throw AwsError("InvalidArgument", "Rename destination If-None-Match must be *", 400);
    }
    const ObjectPtr* moved = read->objects.find(source);
    if (moved == nullptr) throw AwsError("NoSuchKey", "The specified key does not exist", 404);
    directory::conditions(moved->get(), conditions.source);
    const ObjectPtr* replaced = read->objects.find(destination);
    // A null object stands for a free destination, so If-None-Match "*" lets the rename through
    // only when nothing would be replaced.
    directory::conditions(replaced ? replaced->get() : nullptr, conditions.destination);

    // The changes go into a copy, leaving the state read above intact for the commit and the purge
    // to compare against.
    Bucket working = *read;
    const ObjectPtr record = *moved;
    working.objects.erase(source);
    // Replaces whatever the destination held. The record itself is moved as it is, so its ETag and
    // modification time stay the same.
    working.objects.insert_or_assign(destination, record);
    if (token) {
        receipts.insert_or_assign(std::string(*token),
                                  directory::RenameReceipt{.fingerprint = signature, .created = now});
        // The receipt goes into the same working bucket as the move, so one commit covers both.
        // Without a token the swept receipts are not written back.
        working.settings.insert_or_assign(std::string(directory::kRenames),
                                          directory::encode_receipts(receipts));
    }
    changes_.commit(read.get(), &working);
    // Comes after the commit: if that throws, nothing has been purged for a rename that did not
    // happen.
    changes_.purge_removed(*read, working);
}

}  // namespace quoravin::services::s3
