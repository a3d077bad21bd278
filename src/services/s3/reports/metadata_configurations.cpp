// The metadata table configuration of a bucket: its validation, its creation (the provider's
// tables found or made first, then the record stored under the bucket's gate) and the
// replacement of one section of a "v2" configuration.
#include <cmath>

#include "models/s3/arns.hpp"
#include "services/s3/components.hpp"
#include "services/s3/reports/configuration_errors.hpp"
#include "services/s3/reports/configurations.hpp"
#include "services/s3/reports/metadata.hpp"
#include "services/s3/reports/provider.hpp"
#include "services/s3/reports/state.hpp"

namespace quoravin::services::s3::reports {

namespace {

// The type test comes first because `get_ref` throws on a value that is not a string. A missing
// member arrives here as the shared null of `metadata_field`, so callers refuse an absent value
// and an unknown one alike.
bool text_in(const nlohmann::json& value, std::initializer_list<std::string_view> allowed) {
    if (!value.is_string()) return false;
    for (const auto entry : allowed) {
        if (value.get_ref<const std::string&>() == entry) return true;
    }
    return false;
}

// A section's `EncryptionConfiguration`, when there is one, must ask for SSE-S3.
void check_encryption(const nlohmann::json& section) {
    // A section without the member passes. One that has it must name the algorithm: an empty
    // `EncryptionConfiguration` object yields null for "SseAlgorithm" and is refused with the 501,
    // not the 400.
    if (!section.is_object() || !section.contains("EncryptionConfiguration")) return;
    if (!text_in(metadata_field(metadata_field(section, "EncryptionConfiguration"), "SseAlgorithm"),
                 {"AES256"})) {
        throw AwsError("NotImplemented",
                       "Metadata projections currently support destination SSE-S3 only", 501);
    }
}

// An optional section ("InventoryTableConfiguration", "AnnotationTableConfiguration").
void check_optional_section(const nlohmann::json& configuration, std::string_view name) {
    // Absence is what makes the section optional. A section that is present but null or empty has
    // no "ConfigurationState" and is refused.
    if (!configuration.is_object() || !configuration.contains(name)) return;
    const auto& section = metadata_field(configuration, name);
    // The state is checked before the encryption, so a section wrong in both answers 400.
    if (!text_in(metadata_field(section, "ConfigurationState"), {"ENABLED", "DISABLED"})) {
        throw invalid_configuration();
    }
    check_encryption(section);
}

// Drops every receipt of a metadata projection.
void drop_metadata_receipts(State& state) {
    // Without its receipt a target no longer matches its checkpoint, so the worker's next pass
    // projects it again. Receipts under other prefixes stay.
    std::erase_if(state.receipts, [](const auto& entry) { return metadata_receipt(entry.first); });
}

}  // namespace

void validate_metadata(std::string_view generation, const nlohmann::json& configuration) {
    if (generation == "v1") {
        // Missing levels need no tests of their own here: `metadata_field` of a null is null
        // again, and null is not a string.
        const auto& destination = metadata_field(configuration, "S3TablesDestination");
        if (!metadata_field(destination, "TableBucketArn").is_string() ||
            !metadata_field(destination, "TableName").is_string()) {
            throw invalid_configuration();
        }
        return;
    }
    if (generation != "v2") throw invalid_configuration();
    const auto& journal = metadata_field(configuration, "JournalTableConfiguration");
    if (!journal.is_object()) throw invalid_configuration();
    const auto& expiration = metadata_field(journal, "RecordExpiration");
    const auto& state = metadata_field(expiration, "Expiration");
    if (!text_in(state, {"ENABLED", "DISABLED"})) throw invalid_configuration();
    // "Days" counts only while expiry is on; a disabled expiration with -5 days passes. `get_ref`
    // cannot throw here, since `text_in` has just shown a string.
    if (state.get_ref<const std::string&>() == "ENABLED") {
        const auto& days = metadata_field(expiration, "Days");
        // `whole` must be tested first in the condition below: for a text such as "7" it is false,
        // and the short circuit keeps `get<double>` from throwing its own type error. 1.5 fails
        // because its truncation is 1.
        const bool whole =
            days.is_number_integer() ||
            (days.is_number_float() && std::trunc(days.get<double>()) == days.get<double>());
        if (!whole || days.get<double>() < 1 || days.get<double>() > 3653) {
            throw invalid_configuration();
        }
    }
    check_encryption(journal);
    check_optional_section(configuration, "InventoryTableConfiguration");
    check_optional_section(configuration, "AnnotationTableConfiguration");
}

void ReportConfigurations::configure_metadata(std::string_view bucket_name,
                                              std::string_view generation,
                                              const nlohmann::json& configuration) {
    const auto provider = reports_provider();
    const auto bucket = s3().bucket(bucket_name);
    validate_metadata(generation, configuration);
    // An early check on the bucket as just read, so that a second create is refused before the
    // provider is asked for anything or makes tables.
    if (!reports::state(*bucket).metadata.is_null()) {
        throw AwsError("MetadataConfigurationAlreadyExists", "Delete existing configuration first",
                       409);
    }
    const std::string name(bucket_name);
    // The role's leave comes before `prepare_metadata`, so a refusal here ends the call with no
    // tables prepared and nothing stored.
    provider->require_metadata("s3:ListBucketVersions", models::s3::bucket_arn(name), std::nullopt);
    auto targets =
        provider->prepare_metadata(bucket->region, name, std::string(generation), configuration);
    // The provider's work is done before the update starts, and a throw from it leaves the bucket
    // as it was. The callback reads the state again from `working`, because another create may
    // have been committed since the first check.
    update_bucket(changes_, bucket_name, [&](models::s3::Bucket& working) {
        auto state = reports::state(working);
        if (!state.metadata.is_null()) {
            throw AwsError("MetadataConfigurationAlreadyExists",
                           "Delete the existing metadata configuration first", 409);
        }
        state.metadata = {{"configuration", configuration}, {"generation", generation}};
        // The move empties `targets`, so the callback can fill in a state once only.
        state.targets = std::move(targets);
        // The journal starts empty: objects put before the configuration get no journal rows from
        // its creation.
        state.journal.clear();
        drop_metadata_receipts(state);
        save(working, state);
    });
}

void ReportConfigurations::update_metadata(std::string_view bucket_name, std::string_view section,
                                           const nlohmann::json& value) {
    const auto provider = reports_provider();
    const auto bucket = s3().bucket(bucket_name);
    auto record = reports::state(*bucket).metadata;
    if (record.is_null()) {
        throw AwsError("NoSuchConfiguration", "Configuration does not exist", 404);
    }
    // A "v1" record has no sections to replace, so it is refused before the provider's tables are
    // touched.
    if (!text_in(metadata_field(record, "generation"), {"v2"})) throw invalid_configuration();
    auto& configuration = record["configuration"];
    if (!configuration.is_object()) configuration = nlohmann::json::object();
    // `record` is a copy, so the edit does not reach the stored bucket. The whole document is
    // validated after the replacement, which also covers the sections that were not replaced.
    configuration[std::string(section)] = value;
    validate_metadata("v2", configuration);
    auto targets =
        provider->prepare_metadata(bucket->region, std::string(bucket_name), "v2", configuration);
    // Unlike creation, this keeps the journal, so rows not yet projected stay pending. The
    // receipts go, and the next pass projects the targets of all sections again, not just the one
    // replaced.
    update_bucket(changes_, bucket_name, [&](models::s3::Bucket& working) {
        auto state = reports::state(working);
        state.metadata = record;
        state.targets = std::move(targets);
        drop_metadata_receipts(state);
        save(working, state);
    });
}

}  // namespace quoravin::services::s3::reports
