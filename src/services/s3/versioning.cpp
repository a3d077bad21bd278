/*
 * Reads and writes a bucket's versioning document and decides whether a permanent delete may go
 * ahead. `parse` is the strict reader, and `status` builds on it but turns a refusal into nothing;
 * `mfa_enabled` walks the document itself and is more lenient. A `Scope` puts a bucket's name in a
 * thread-local mark, and `permanent_delete_allowed` compares that mark with the bucket whenever
 * its document turns MFA Delete on.
 */
#include "services/s3/versioning.hpp"

#include <cctype>
#include <vector>

#include "models/s3/xml_namespace.hpp"
#include "models/xml_reader.hpp"

namespace quoravin::services::s3::versioning {

namespace {

// Each thread starts with no mark, so work handed to another thread does not carry the
// authorization along.
thread_local std::optional<std::string> authorized_bucket;

AwsError invalid() { return AwsError("MalformedXML", "Invalid versioning configuration", 400); }

// Takes the text of `element` into `slot` when it is the first of its name and one of the two
// accepted values.
void take(std::optional<std::string>& slot, std::string_view text, std::string_view first,
          std::string_view second) {
    // A filled slot means a repeated element, which is refused even when both values agree.
    if (slot || (text != first && text != second)) throw invalid();
    slot = std::string(text);
}

}  // namespace

models::error::AwsError lifecycle_with_mfa() {
    return models::error::AwsError(
        "InvalidBucketState", "MFA Delete cannot be combined with lifecycle configuration", 400);
}

std::optional<MfaCode> mfa_code(std::string_view value) {
    std::vector<std::string_view> words;
    std::size_t at = 0;
    while (at < value.size()) {
        // The cast matters: `std::isspace` is undefined for a negative `char`, which bytes above
        // 127 can be.
        if (std::isspace(static_cast<unsigned char>(value[at]))) {
            ++at;
            continue;
        }
        const auto start = at;
        while (at < value.size() && !std::isspace(static_cast<unsigned char>(value[at]))) ++at;
        words.push_back(value.substr(start, at - start));
        // A third word already rules the value out, so the rest is not scanned.
        if (words.size() > 2) return std::nullopt;
    }
    if (words.size() != 2 || words[1].size() != 6) return std::nullopt;
    for (char c : words[1]) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    return MfaCode{std::string(words[0]), std::string(words[1])};
}

std::string document(const Configuration& configuration) {
    std::string text = "<VersioningConfiguration xmlns=\"";
    text += models::s3::xml_namespace;
    text += "\">";
    if (configuration.status) text += "<Status>" + *configuration.status + "</Status>";
    if (configuration.mfa_delete) text += "<MfaDelete>" + *configuration.mfa_delete + "</MfaDelete>";
    return text + "</VersioningConfiguration>";
}

Configuration parse(std::string_view document) {
    const auto parsed = models::xml_reader::read(document);
    if (!parsed) throw invalid();
    const auto root = parsed->document_element();
    if (models::xml_reader::local_name(root) != "VersioningConfiguration") throw invalid();
    Configuration configuration;
    for (const auto& child : root.children()) {
        if (child.type() != pugi::node_element) continue;
        const auto text = models::xml_reader::text(child);
        // The text alone does not settle it: an element nested beside it, as in `Enabled<X/>`,
        // must be refused too.
        if (!text || child.find_child([](const pugi::xml_node& node) {
                return node.type() == pugi::node_element;
            })) {
            throw invalid();
        }
        const auto name = models::xml_reader::local_name(child);
        if (name == "Status") {
            take(configuration.status, *text, "Enabled", "Suspended");
        } else if (name == "MfaDelete") {
            take(configuration.mfa_delete, *text, "Enabled", "Disabled");
        } else {
            throw invalid();
        }
    }
    // An empty root passes the loop untouched and is refused here.
    if (!configuration.status && !configuration.mfa_delete) throw invalid();
    return configuration;
}

std::optional<std::string> status(const std::optional<std::string_view>& document) {
    if (!document) return std::nullopt;
    try {
        // A valid document that holds only `MfaDelete` also gives nothing.
        return parse(*document).status;
    } catch (const AwsError&) {
        return std::nullopt;
    }
}

// Neither the root's name nor repeated elements are checked, so a document that `parse` refuses
// can still give true here. Only direct children of the root count.
bool mfa_enabled(const std::optional<std::string_view>& document) {
    if (!document) return false;
    const auto parsed = models::xml_reader::read(*document);
    if (!parsed) return false;
    for (const auto& child : parsed->document_element().children()) {
        if (child.type() == pugi::node_element &&
            models::xml_reader::local_name(child) == "MfaDelete" &&
            models::xml_reader::text(child) == "Enabled") {
            return true;
        }
    }
    return false;
}

bool mfa_enabled(const models::s3::Bucket& bucket) {
    const auto found = bucket.settings.find("versioning");
    if (found == bucket.settings.end()) return false;
    return mfa_enabled(std::string_view(found->second));
}

const std::optional<std::string>& authorized() { return authorized_bucket; }

// Moving from an optional leaves it holding a moved-from string, so the old mark is only valid in
// `previous_` until the body sets the new one.
Scope::Scope(std::string bucket) : previous_(std::move(authorized_bucket)) {
    authorized_bucket = std::move(bucket);
}

// Nested scopes must end in reverse order, as local variables do, or an older mark would overwrite
// a newer one.
Scope::~Scope() { authorized_bucket = std::move(previous_); }

void permanent_delete_allowed(const models::s3::Bucket& bucket) {
    // An empty mark equals no name, so a thread without a `Scope` is refused once MFA Delete is
    // on.
    if (!mfa_enabled(bucket) || authorized_bucket == bucket.name) return;
    throw AwsError("AccessDenied", "Verified account-root MFA is required", 403);
}

}  // namespace quoravin::services::s3::versioning
