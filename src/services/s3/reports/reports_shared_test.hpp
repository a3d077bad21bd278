// What the report unit tests share: a sealed version record with the fields the report rows
// read. For tests only.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "models/s3/records.hpp"

namespace quoravin::services::s3::reports {

// A version of `blob` with the id `id` (none for a null version), a delete marker when
// `marker`, and the entity tag "\"e\"".
inline models::s3::ObjectPtr test_version(std::string blob, std::optional<std::string> id,
                                          bool marker = false) {
    models::s3::Object object;
    object.blob = std::move(blob);
    object.version_id = std::move(id);
    object.delete_marker = marker;
    object.etag = "\"e\"";
    return models::s3::seal(std::move(object));
}

}  // namespace quoravin::services::s3::reports
