// A bucket's default encryption (the ServerSideEncryptionConfiguration document stored as its
// "encryption" setting): the check a document passes before it is stored, and the default it
// gives writes that name no encryption of their own, read once per stored text (`Defaults`).
// The functions are stateless; a `Defaults` is shared by every writer of the S3 service and
// safe between threads.
#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <pugixml.hpp>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quoravin::services::s3::encryption {

// The checks of a parsed document whose root element (any name) the settings validator has
// already judged. Throws "InvalidRequest" (400) with the first failing rule's message, or
// "NotImplemented" (501) "S3 Bucket Keys unsupported" for a "BucketKeyEnabled" other than
// "false".
void validate_configuration(const pugi::xml_document& document);

// The text of the first element anywhere in the document (document order) whose local name is
// `name`; none when there is none or it has no text.
std::optional<std::string_view> text(const pugi::xml_document& document, std::string_view name);

// What a stored default gives a write: the algorithm and the KMS key id, each when the document
// names one.
struct Default {
    std::optional<std::string> algorithm;
    std::optional<std::string> kms_key_id;
};

// The defaults of the stored texts met so far, so that a text is parsed once, not on every
// write. Keeps at most `capacity` texts (forgetting them all when full: they are parsed again).
class Defaults {
  public:
    explicit Defaults(std::size_t capacity = 256) : capacity_(capacity) {}
    Defaults(const Defaults&) = delete;
    Defaults& operator=(const Defaults&) = delete;

    // The default of `document`. Throws "InternalFailure" "Encrypted object authentication
    // failed" for a text that is not UTF-8 XML.
    std::shared_ptr<const Default> of(const std::string& document) const;

  private:
    std::size_t capacity_;
    mutable std::mutex mutex_;
    mutable std::unordered_map<std::string, std::shared_ptr<const Default>> read_;
};

}  // namespace quoravin::services::s3::encryption
