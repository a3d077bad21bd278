// The checks a bucket's configuration document ("setting") passes before it is stored, each the
// rule of the concern that reads the setting (CORS, website, lifecycle, encryption, Object Lock,
// policy, versioning) or of the settings themselves (settings.hpp). Pure functions over document
// bytes: safe from any thread.
#pragma once

#include <string_view>

namespace quoravin::services::s3::settings {

// Checks `document` as the setting `name` of the bucket `bucket`, without the rules that read
// the bucket's state. Throws "MalformedXML" (a document that is not well-formed UTF-8 XML comes
// first; a "policy" is JSON and refused with "MalformedPolicy", a "lifecycle" document with the
// lifecycle reader's own refusals), "NotImplemented" "Configuration is not supported" (501) for a
// name nothing may store, and the setting's own refusal.
void validate(std::string_view name, std::string_view document, std::string_view bucket);

}  // namespace quoravin::services::s3::settings
