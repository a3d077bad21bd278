/*
 * Decides who pays for a request on a requester-pays bucket, and whether an anonymous website read
 * may proceed. `request_charge` gathers the request's bucket and any copy source, asks
 * `requester_pays` about each, and then refuses the caller, lets the owner through free or reports
 * a charge. `authorize` uses the same setting to close a website before any access control rule is
 * asked.
 */
#include "services/s3/website/access.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "models/s3/keys.hpp"
#include "models/xml_reader.hpp"
#include "services/s3/access_control/access_control.hpp"
#include "services/s3/components.hpp"
#include "services/s3/settings.hpp"

namespace quoravin::services::s3::website {

namespace {

using models::error::AwsError;
using namespace std::string_view_literals;

// The bucket operations that move data, and so are charged like every object operation.
constexpr std::array charged_bucket_operations = {"ListObjects"sv, "ListObjectsV2"sv,
                                                  "ListObjectVersions"sv, "ListMultipartUploads"sv,
                                                  "DeleteObjects"sv};

AwsError access_denied() { return AwsError("AccessDenied", "Access Denied", 403); }

bool charged_operation(const models::s3::operation::Operation& operation) {
    return operation.object_level ||
           std::find(charged_bucket_operations.begin(), charged_bucket_operations.end(),
                     operation.name) != charged_bucket_operations.end();
}

// The bucket an "x-amz-copy-source" names, when it names one followed by a key.
std::optional<std::string> copy_source_bucket(std::string_view header) {
    // The query is cut off before decoding, so an encoded question mark inside the key is not
    // taken for its start. "/b/k?versionId=1" becomes "/b/k" here and yields "b" below.
    const auto decoded = models::s3::keys::decode(header.substr(0, header.find('?')));
    std::string_view path = decoded;
    while (path.starts_with('/')) path.remove_prefix(1);
    const auto slash = path.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    return std::string(path.substr(0, slash));
}

// The verified caller belongs to the account that owns every bucket here.
bool owner_calls(const S3Components& s3, const std::optional<std::string>& arn) {
    if (!arn) return false;
    std::string_view rest = *arn;
    // The account is the fifth colon-separated field of an ARN, so four are dropped:
    // "arn:aws:iam::123456789012:root" leaves "123456789012:root". The empty region still counts
    // as a field, and an ARN with too few fields is not the owner's.
    for (int field = 0; field < 4; ++field) {
        const auto colon = rest.find(':');
        if (colon == std::string_view::npos) return false;
        rest.remove_prefix(colon + 1);
    }
    return rest.substr(0, rest.find(':')) == s3.account();
}

}  // namespace

bool requester_pays(const S3Components& s3, std::string_view bucket) {
    const auto record = s3.bucket(bucket);
    const auto stored = record->settings.find("requestPayment");
    if (stored == record->settings.end()) return false;
    // A document that cannot be read counts as requester pays being off.
    const auto document = models::xml_reader::read(stored->second);
    if (!document) return false;
    bool on = false;
    models::xml_reader::for_each_element(
        document->document_element(), [&](const pugi::xml_node& element) {
            on = on || (models::xml_reader::local_name(element) == "Payer" &&
                        models::xml_reader::text(element) == "Requester");
        });
    return on;
}

bool request_charge(const S3Components& s3, const Payment& payment, std::string_view bucket,
                    const models::s3::operation::Operation& operation) {
    const auto& payer = payment.payer;
    // Checked before the early return, so a bad payer value is refused even on operations that are
    // never charged.
    if (payer && *payer != "requester") {
        throw AwsError("InvalidArgument", "Invalid request payer", 400);
    }
    if (bucket.empty() || !charged_operation(operation)) return false;
    std::vector<std::string> concerned{std::string(bucket)};
    if (payment.copy_source) {
        if (auto named = copy_source_bucket(*payment.copy_source)) {
            concerned.push_back(std::move(*named));
        }
    }
    bool charged = false;
    for (const auto& name : concerned) {
        try {
            if (!requester_pays(s3, name)) continue;
        } catch (const AwsError& error) {
            // A bucket that does not exist adds no charge and raises no error here; any other
            // failure goes on to the caller.
            if (error.code == "NoSuchBucket") continue;
            throw;
        }
        // The order matters: an anonymous caller is refused even with the payer header, while the
        // owner needs no header and is not charged.
        if (payment.anonymous) throw access_denied();
        if (owner_calls(s3, payment.caller)) continue;
        if (!payer) throw access_denied();
        // One charging bucket is enough: a copy from a requester-pays bucket into an ordinary one
        // skips the destination and is charged for the source.
        charged = true;
    }
    return charged;
}

void authorize(S3Components& s3, std::string_view bucket, std::string_view key) {
    const auto record = s3.bucket(bucket);
    // Either setting refuses the read outright, whatever the ACLs or policy would grant.
    if (requester_pays(s3, bucket) || settings::flag(*record, "RestrictPublicBuckets")) {
        throw access_denied();
    }
    // Public ACLs count here.
    s3.access_control().authorize_anonymous(bucket, key, std::nullopt, false);
}

}  // namespace quoravin::services::s3::website
