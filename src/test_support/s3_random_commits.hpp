// Test helper for properties of S3 bucket commits over random changes: one commit's new bucket,
// a random key's version list changed. Included only by tests; stateless.
#pragma once

#include <cstddef>
#include <random>
#include <string>

#include "models/s3/records.hpp"

namespace quoravin::test_support {

// `current` with the version list of one key "k0" ... "k{keys - 1}" that `random` picks changed
// by `edit(list, at)`, `at` a place in the list that `random` picks (0 when it is empty); a list
// left empty is dropped from the bucket.
template <class Edit>
models::s3::Bucket with_random_list_edited(const models::s3::Bucket& current, std::mt19937& random,
                                           unsigned keys, Edit edit) {
    models::s3::Bucket next = current;
    const std::string key = "k" + std::to_string(random() % keys);
    const auto* found = next.versions.find(key);
    models::s3::VersionList list = found ? *found : models::s3::VersionList{};
    const std::size_t at = list.empty() ? 0 : random() % list.size();
    edit(list, at);
    if (list.empty()) {
        next.versions.erase(key);
    } else {
        next.versions.insert_or_assign(key, list);
    }
    return next;
}

}  // namespace quoravin::test_support
