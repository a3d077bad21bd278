// ReportConfigurations: the component of the S3 service that holds its report configurations:
// storing, reading, listing and deleting inventory, analytics, metrics and
// intelligent-tiering configurations ("inventory", "analytics", "metrics", "tiering", kept in each
// bucket's reports state), the report destination rules and the reports provider slot. Its own
// state is the provider slot, under its own lock; the configurations and the object annotations
// are in the S3 state's buckets, changed under its gates through the face the state hands it
// (bucket_changes.hpp). Safe to use from any thread.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "services/engine/component.hpp"
#include "services/s3/bucket_changes.hpp"
#include "services/s3/forward.hpp"

namespace quoravin::services::s3::reports {

class ReportsProvider;

class ReportConfigurations : engine::Component<S3Components> {
  public:
    // Reads the buckets through `s3` and changes them through `changes`, both the state's.
    ReportConfigurations(S3Components& s3, BucketChanges& changes)
        : Component(s3), changes_(changes) {}

    // Validates and stores one configuration, replacing the one with the same kind and id,
    // dropping that configuration's receipts and giving it a new generation (so that the period's
    // report is written again, also for the same document). Throws, first failure first:
    // "InvalidArgument" "Invalid reporting configuration" (400) for a bad id or an `Id` that
    // differs, the provider slot's error, "NoSuchBucket", the filter's, the kind's rules and the
    // destination's, the provider's refusals, "TooManyConfigurations" (400) past 1,000 of a
    // kind, the state's and the commit's errors; nothing is stored then.
    void configure_report(std::string_view bucket, std::string_view kind, std::string_view id,
                          const nlohmann::json& configuration);
    // The stored configuration (kind "metadata": the metadata record). Throws "NoSuchBucket",
    // "InvalidArgument" without an id, "NoSuchConfiguration" "Configuration does not exist"
    // (404), or the state's error.
    nlohmann::json report_configuration(std::string_view bucket, std::string_view kind,
                                        const std::optional<std::string>& id) const;
    // One page of at most 100 configurations of the kind in id order: {"items", "truncated",
    // "next"}. A token stops working once the kind's configurations change. Throws
    // "NoSuchBucket", "InvalidArgument" for a bad token, or the state's error.
    nlohmann::json report_configurations(std::string_view bucket, std::string_view kind,
                                         const std::optional<std::string>& token) const;
    // Removes one configuration (no error when it is not stored) and its receipts; kind
    // "metadata" removes the metadata configuration, its targets, journal and receipts. Throws
    // "NoSuchBucket", "InvalidArgument" for a bad id, the state's and the commit's errors.
    void delete_report_configuration(std::string_view bucket, std::string_view kind,
                                     const std::optional<std::string>& id);
    // The rules of a report destination (`S3BucketDestination`) for a source bucket in
    // `region`: CSV, no report-specific KMS key, an existing bucket of the account in the same
    // region, a prefix of at most 1,024 bytes, and the provider's leave to write there. Throws
    // the first broken rule's error.
    void validate_report_destination(const ReportsProvider& provider, std::string_view region,
                                     const nlohmann::json& destination) const;
    // Creates the bucket's metadata table configuration of `generation` ("v1", "v2"): the
    // provider's tables found or made, then the record ({"configuration", "generation"}) and
    // the targets stored, the journal emptied and the projections' receipts dropped. Throws,
    // first failure first: the provider slot's error, "NoSuchBucket", the document's refusal
    // (`validate_metadata`), "MetadataConfigurationAlreadyExists" (409) while one exists, the
    // provider's refusals, the state's and the commit's errors; nothing is stored then.
    void configure_metadata(std::string_view bucket, std::string_view generation,
                            const nlohmann::json& configuration);
    // Replaces the section `section` ("JournalTableConfiguration", "InventoryTableConfiguration",
    // "AnnotationTableConfiguration") of the bucket's "v2" configuration with `value`, the
    // targets made anew, the journal kept. Throws the provider slot's error, "NoSuchBucket",
    // "NoSuchConfiguration" (404) without a configuration, "InvalidArgument" (400) for a "v1"
    // one or a bad document, the provider's, the state's and the commit's errors.
    void update_metadata(std::string_view bucket, std::string_view section,
                         const nlohmann::json& value);
    // The installed reports provider. Throws "NotImplemented" "A configured reports worker and
    // Iceberg provider are required" (501) before one is installed.
    std::shared_ptr<const ReportsProvider> reports_provider() const;
    // Installs the provider in place of any earlier one (once, at start).
    void set_reports_provider(std::shared_ptr<const ReportsProvider> provider);

    // ---- Object annotations (annotations.cpp, the document and the seal in annotations.hpp).

    // The record of annotation `name` with its "payload" (standard base64). Throws
    // "InvalidArgument" "Invalid annotation name" (400), the version lookup's errors, the parent
    // rule's, "NoSuchAnnotation" (404) and the opening's errors.
    nlohmann::json annotation(std::string_view bucket, const std::string& key,
                              const std::optional<std::string>& version, std::string_view name);

    // Stores (or replaces) annotation `name` and answers its record. Throws 400 for a bad name or
    // payload size, "InvalidBucketState" (400) without an enabled annotation table, the lookup's
    // and the parent rule's errors, the seal's, "PreconditionFailed" "Object changed" (412),
    // "TooManyAnnotations" (400) and the commit's.
    nlohmann::json put_annotation(std::string_view bucket, const std::string& key,
                                  const std::optional<std::string>& version, std::string_view name,
                                  std::string_view payload,
                                  const std::optional<std::string>& expected_etag);

    // One page of the version's annotation names: {"names", "next", "version"}. Throws
    // "InvalidArgument" (400) for a count outside 1 to 100 or a foreign token, and the lookup's,
    // the parent rule's and the document's errors.
    nlohmann::json list_annotations(std::string_view bucket, const std::string& key,
                                    const std::optional<std::string>& version,
                                    std::string_view prefix, std::size_t most,
                                    const std::optional<std::string>& token);

    // Removes annotation `name` (none there is no error). Throws 400 for a bad name, the lookup's
    // errors, "PreconditionFailed" (412) and the commit's.
    void delete_annotation(std::string_view bucket, const std::string& key,
                           const std::optional<std::string>& version, std::string_view name,
                           const std::optional<std::string>& expected_etag);

  private:
    S3Components& s3() const { return state_; }

    BucketChanges& changes_;

    // The reports provider; the lock is held only to copy or replace the handle.
    mutable std::mutex reports_mutex_;
    std::shared_ptr<const ReportsProvider> reports_;
};

}  // namespace quoravin::services::s3::reports
