// A bucket's versioning document ("versioning" setting): its reader and the rules read from it.
// Pure functions over document bytes: safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "models/error.hpp"

namespace quoravin::services::s3::versioning {

// What a `VersioningConfiguration` document says; at least one member is present.
struct Configuration {
    std::optional<std::string> status;      // "Enabled" or "Suspended"
    std::optional<std::string> mfa_delete;  // "Enabled" or "Disabled"
    bool operator==(const Configuration&) const = default;
};

// Reads a versioning document. Throws "MalformedXML" "Invalid versioning configuration" (400)
// for anything but a `VersioningConfiguration` root holding at most one `Status` and one
// `MfaDelete`, each with an accepted text and nothing else.
Configuration parse(std::string_view document);

// The versioning state of a bucket whose stored "versioning" document is `document` (nothing
// when the bucket has none): the `Status` the document names, or nothing (never versioned) when
// it is absent or unreadable.
std::optional<std::string> status(const std::optional<std::string_view>& document);

// True when the stored document's root has a child `MfaDelete` with the text "Enabled". Never
// fails: an unreadable document means false.
bool mfa_enabled(const std::optional<std::string_view>& document);

}  // namespace quoravin::services::s3::versioning
