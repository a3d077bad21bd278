#include "services/s3/archive/restore_index.hpp"

#include <gtest/gtest.h>

#include <random>

#include "services/s3/archive/state.hpp"
#include "test_support/s3_random_commits.hpp"

namespace quoravin::services::s3::archive {
namespace {

using models::s3::Bucket;
using models::s3::Object;
using models::s3::VersionList;

// What the index files for the bucket, as (key, in versions) pairs.
std::set<std::string> filed_versions(const RestoreIndex& index) {
    std::set<std::string> keys;
    for (const auto& [bucket, filed] : index.filed())
        keys.insert(filed.versions.begin(), filed.versions.end());
    return keys;
}

// Random commits of version lists, some versions under an active restore: the index kept from
// each commit's difference (reading the changed versions only) files the keys that a walk of
// the whole bucket files.
TEST(RestoreIndex, FiledFromDifferencesAsFromWalksOverRandomCommits) {
    std::mt19937 random(3);
    Bucket current;
    current.name = "bkt";
    RestoreIndex kept;
    kept.note(nullptr, &current);
    int made = 0;
    const auto version = [&](bool restoring) {
        Object object;
        object.version_id = "v" + std::to_string(++made);
        object.blob = "b" + std::to_string(made);
        if (restoring) {
            Restore job;
            job.id = "r";
            job.state = random() % 2 ? "Pending" : "Completed";
            save(object, job);
        }
        return models::s3::seal(std::move(object));
    };
    for (int commit = 0; commit < 400; ++commit) {
        Bucket next = test_support::with_random_list_edited(
            current, random, 3, [&](VersionList& list, std::size_t at) {
                switch (random() % 4) {
                    case 0:
                        list.insert(list.begin(), version(random() % 3 == 0));
                        break;
                    case 1:
                        if (!list.empty())
                            list.erase(list.begin() + static_cast<std::ptrdiff_t>(at));
                        break;
                    case 2:
                        if (!list.empty()) list[at] = version(random() % 2 == 0);
                        break;
                    default:
                        list.clear();
                }
            });
        kept.note(&current, &next);
        RestoreIndex walked;
        walked.rebuild(next);
        ASSERT_EQ(filed_versions(kept), filed_versions(walked)) << "commit " << commit;
        current = next;
    }
}

}  // namespace
}  // namespace quoravin::services::s3::archive
