// The mark of the S3 metadata-table reports: while a `MetadataScope` lives on a thread, the
// S3 Tables operations that thread runs act for the metadata service, the only caller that may
// create the namespace "aws_s3_metadata" and change its tables. No request can set it.
#pragma once

namespace quoravin::services::s3tables::metadata_provider {

// Whether the calling thread acts for the metadata service.
inline thread_local bool METADATA_SERVICE = false;

// Sets METADATA_SERVICE for its lifetime on the constructing thread; restores the value before.
class MetadataScope {
  public:
    MetadataScope() : before_(METADATA_SERVICE) { METADATA_SERVICE = true; }
    ~MetadataScope() { METADATA_SERVICE = before_; }
    MetadataScope(const MetadataScope&) = delete;
    MetadataScope& operator=(const MetadataScope&) = delete;

  private:
    bool before_;
};

}  // namespace quoravin::services::s3tables::metadata_provider
