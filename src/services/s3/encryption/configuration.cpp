/*
 * Checks a bucket's encryption document before it is accepted, and turns stored documents into the
 * algorithm and key that writes fall back on. The check goes from structure to values: one rule,
 * known settings, known defaults, then the algorithm, its key and the bucket key flag. Both paths
 * read values through the same lookup by element name. Parsed defaults are kept in a map keyed by
 * the whole document text, under a mutex that is not held while parsing.
 */
#include "services/s3/encryption/configuration.hpp"

#include <algorithm>
#include <array>
#include <vector>

#include "models/error.hpp"
#include "models/utf8.hpp"
#include "models/xml_reader.hpp"
#include "services/s3/xml_children.hpp"

namespace quoravin::services::s3::encryption {

namespace {

using models::error::AwsError;
using namespace std::string_view_literals;

AwsError refused_configuration(const char* message) {
    return AwsError("InvalidRequest", message, 400);
}

// Every child is one of `allowed` and none repeats.
template <std::size_t N>
bool distinct_among(const std::vector<pugi::xml_node>& children,
                    const std::array<std::string_view, N>& allowed) {
    // One flag per allowed name, at the same index. With two allowed names, a second
    // "SSEAlgorithm" finds flag 0 already set and an unknown name runs to index 2; both are
    // refused. An empty list passes, so required elements need their own check.
    std::array<bool, N> seen{};
    for (const auto& child : children) {
        const auto name = models::xml_reader::local_name(child);
        std::size_t i = 0;
        while (i < N && allowed[i] != name) ++i;
        if (i == N || seen[i]) return false;
        seen[i] = true;
    }
    return true;
}

}  // namespace

void validate_configuration(const pugi::xml_document& document) {
    const auto root = document.document_element();
    const auto rules = child_elements(root);
    if (rules.size() != 1 || models::xml_reader::local_name(rules[0]) != "Rule") {
        throw refused_configuration("Exactly one encryption Rule required");
    }
    const auto settings = child_elements(rules[0]);
    if (!distinct_among(settings,
                        std::array{"ApplyServerSideEncryptionByDefault"sv, "BucketKeyEnabled"sv})) {
        throw refused_configuration("Unsupported or duplicate encryption setting");
    }
    const auto applied = std::find_if(settings.begin(), settings.end(), [](const auto& node) {
        return models::xml_reader::local_name(node) == "ApplyServerSideEncryptionByDefault";
    });
    if (applied == settings.end()) throw refused_configuration("Encryption default required");
    const auto defaults = child_elements(*applied);
    // Children inside a default are refused as well, because `text` below searches by name at any
    // depth and not by path.
    if (!distinct_among(defaults, std::array{"SSEAlgorithm"sv, "KMSMasterKeyID"sv}) ||
        std::any_of(defaults.begin(), defaults.end(),
                    [](const auto& node) { return !child_elements(node).empty(); })) {
        throw refused_configuration("Unsupported or duplicate encryption default");
    }
    // The first check saw only the root's direct children. This one counts at every depth, so a
    // Rule nested in BucketKeyEnabled brings the count to 2 and is refused.
    std::size_t rule_count = 0;
    models::xml_reader::for_each_element(root, [&](const pugi::xml_node& element) {
        if (models::xml_reader::local_name(element) == "Rule") ++rule_count;
    });
    if (rule_count != 1) throw refused_configuration("Exactly one encryption rule required");
    const auto algorithm = text(document, "SSEAlgorithm");
    if (!algorithm) throw refused_configuration("Algorithm required");
    if (*algorithm != "AES256" && *algorithm != "aws:kms" && *algorithm != "aws:kms:dsse") {
        throw refused_configuration("Invalid encryption algorithm");
    }
    const bool keyed = text(document, "KMSMasterKeyID").has_value();
    if (*algorithm == "AES256" && keyed)
        throw refused_configuration("AES256 does not accept KMS key");
    if (*algorithm != "AES256" && !keyed) throw refused_configuration("Local KMS key ID required");
    const auto bucket_key = text(document, "BucketKeyEnabled");
    // An absent flag passes, and the comparison is exact: "FALSE" is refused just like "true".
    if (bucket_key && *bucket_key != "false") {
        throw AwsError("NotImplemented", "S3 Bucket Keys unsupported", 501);
    }
}

// Returns a view, not a copy; `Defaults::of` copies it into strings before its parsed document
// goes.
std::optional<std::string_view> text(const pugi::xml_document& document, std::string_view name) {
    const auto found = models::xml_reader::find(document.document_element(), name);
    if (!found) return std::nullopt;
    return models::xml_reader::text(found);
}

std::shared_ptr<const Default> Defaults::of(const std::string& document) const {
    {
        std::lock_guard lock(mutex_);
        if (const auto found = read_.find(document); found != read_.end()) return found->second;
    }
    // The UTF-8 check comes first, so invalid bytes never reach the XML parser; both failures end
    // in the same null.
    const auto parsed =
        models::utf8::valid(document) ? models::xml_reader::read(document) : nullptr;
    if (!parsed) throw AwsError::internal("Encrypted object authentication failed");
    auto made = std::make_shared<Default>();
    if (const auto algorithm = text(*parsed, "SSEAlgorithm")) made->algorithm = *algorithm;
    if (const auto key = text(*parsed, "KMSMasterKeyID")) made->kms_key_id = *key;
    std::lock_guard lock(mutex_);
    // Clearing drops only the map's references, so defaults that callers already hold stay valid.
    if (read_.size() >= capacity_) read_.clear();
    // Two threads may parse the same new text at once. `emplace` keeps the entry that got in
    // first, and both callers receive that one.
    return read_.emplace(document, std::move(made)).first->second;
}

}  // namespace quoravin::services::s3::encryption
