/*
 * Checks that the changed stretch of a version list is as small as the edit and that what is
 * derived from it equals what whole lists give. The first test makes single edits to lists of
 * three lengths and counts the versions inside and around the stretches. The second drives one
 * bucket through random commits and compares catalog rows, blob counts and quota totals with
 * answers computed from the full old and new values. Both rely on records being shared by handle:
 * copying a list keeps its handles, while sealing a record again makes a new one.
 */
#include "services/s3/record_diff.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>

#include "services/s3/catalog/entries.hpp"
#include "services/s3/quota/totals.hpp"
#include "test_support/s3_random_commits.hpp"

namespace quoravin::services::s3 {
namespace {

using models::s3::Bucket;
using models::s3::Object;
using models::s3::ObjectPtr;
using models::s3::VersionList;

// Two calls with one id give equal contents under different handles, which counts as a change for
// `changed_versions`. A marker gets neither blob name, etag nor size.
ObjectPtr version(const std::string& id, bool marker = false) {
    Object object;
    object.version_id = id;
    object.delete_marker = marker;
    if (!marker) {
        object.blob = "blob-" + id;
        object.etag = "\"" + id + "\"";
        object.size = id.size();
    }
    return models::s3::seal(std::move(object));
}

// Counts down so that the newest version is in front: versions(3) holds v3, v2, v1.
VersionList versions(std::size_t count) {
    VersionList list;
    for (std::size_t n = count; n > 0; --n) list.push_back(version("v" + std::to_string(n)));
    return list;
}

TEST(VersionChange, AChangeOfAFewVersionsLeavesAStretchOfThatSizeWhateverTheListHolds) {
    for (const std::size_t held : {1u, 100u, 20'000u}) {
        const VersionList before = versions(held);
        struct Case {
            const char* what;
            VersionList after;
            std::size_t was, is;
        };
        // The copy shares the handles of `before`. With 100 held, the fronts differ at once, then
        // all 100 match from the back, which leaves nothing in `was` and one version in `is`.
        VersionList put = before;
        put.insert(put.begin(), version("new"));
        VersionList marked = before;
        marked.insert(marked.begin(), version("marker", true));
        // With one version held this is an empty list, so the cases also cover a key losing its
        // last version.
        VersionList newest_gone(before.begin() + 1, before.end());
        VersionList oldest_gone(before.begin(), before.end() - 1);
        VersionList retagged = before;
        // Same id and contents under a new handle. With 100 held, index 50 is replaced: 50
        // versions match in front and 49 behind, which leaves one in each stretch.
        retagged[held / 2] = version(retagged[held / 2]->version_id.value());
        const Case cases[] = {
            {"a PUT", put, 0, 1},
            {"a delete marker", marked, 0, 1},
            {"the newest version deleted", newest_gone, 1, 0},
            {"the oldest version expired", oldest_gone, 1, 0},
            {"a version in the middle retagged", retagged, 1, 1},
            {"nothing", before, 0, 0},
        };
        for (const auto& c : cases) {
            // The result holds spans into both lists, so neither may be changed or destroyed while
            // `change` is read.
            const auto change = changed_versions(&before, &c.after);
            EXPECT_EQ(change.was.size(), c.was) << c.what << ", " << held;
            EXPECT_EQ(change.is.size(), c.is) << c.what << ", " << held;
            // The rest is the same records in both lists, around the stretches.
            EXPECT_EQ(change.front.size() + change.is.size() + change.back.size(), c.after.size());
            EXPECT_EQ(change.front.size() + change.was.size() + change.back.size(), before.size());
        }
    }
    const VersionList one = versions(1);
    EXPECT_EQ(changed_versions(nullptr, &one).is.size(), 1u);
    EXPECT_EQ(changed_versions(&one, nullptr).was.size(), 1u);
    EXPECT_TRUE(changed_versions(nullptr, nullptr).is.empty());
}

// The catalog rows of a key's versions as a walk of the whole list files them.
std::map<std::string, std::string> version_rows(const Bucket& bucket) {
    std::map<std::string, std::string> rows;
    for (const auto& [key, list] : bucket.versions) {
        for (const auto& entry : list) {
            rows.insert_or_assign(key + "/" + entry->version_id.value_or("null"), entry->encoded());
        }
    }
    return rows;
}

// Random commits of version lists (versions added in front, removed, rewritten in place, lists
// dropped and written afresh with copies of the same records): the rows the catalog writes, the
// quota totals and the records the purge looks at follow from the changed stretches exactly as
// from whole lists.
TEST(VersionChange, RowsTotalsAndRecordsAgreeWithWholeListsOverRandomCommits) {
    // The fixed seed makes a failing commit number reproducible.
    std::mt19937 random(11);
    Bucket current;
    current.name = "bkt";
    current.region = "us-east-1";
    const quota::Totals::BlobSize no_size = [](std::string_view) { return std::uint64_t{0}; };
    auto sealed = models::s3::seal(current);
    // The only full walk that feeds `totals`; from here on it moves by changes alone, so an error
    // in one commit would carry into the following ones.
    quota::Totals totals = quota::Totals::walk({{"bkt", sealed}}, false, no_size);
    // Never reset, so no two added versions share an id; the stretches are only meaningful while
    // ids within a list are distinct.
    int made = 0;
    for (int commit = 0; commit < 400; ++commit) {
        Bucket next = test_support::with_random_list_edited(
            current, random, 4, [&](VersionList& list, std::size_t at) {
                // Two of the six draws add a version, so lists grow often enough to give the other
                // edits something to work on.
                switch (random() % 6) {
                    case 0:
                    case 1:
                        list.insert(list.begin(),
                                    version("v" + std::to_string(++made), random() % 4 == 0));
                        break;
                    case 2:
                        // `at` names no entry when the list is empty, hence the check here and in
                        // the rewrite below.
                        if (!list.empty())
                            list.erase(list.begin() + static_cast<std::ptrdiff_t>(at));
                        break;
                    case 3:
                        if (!list.empty()) {
                            Object changed = *list[at];
                            // The commit number as the tag's value gives the rewritten record a
                            // text that no earlier commit gave it.
                            changed.tags = {{"t", std::to_string(commit)}};
                            list[at] = models::s3::seal(std::move(changed));
                        }
                        break;
                    case 4:
                        // New handles with unchanged contents: the stretch spans the entire list,
                        // yet no row may be written and the blob counts must cancel out.
                        for (auto& entry : list) entry = models::s3::seal(Object(*entry));
                        break;
                    default:
                        list.clear();
                }
            });
        // Rows: every row whose text differs, and only those.
        std::map<std::string, std::string> written;
        for (const auto& change : catalog::entry_changes(&current, &next)) {
            // Only version lists are edited, so a row of another kind would be a wrong difference.
            ASSERT_EQ(change.key.kind, "version");
            // A dash stands for a removed row, here and in `expected`.
            written[change.key.key + "/" + change.key.id] =
                change.after ? change.after->encoded() : std::string("-");
        }
        std::map<std::string, std::string> expected;
        const auto old_rows = version_rows(current);
        const auto new_rows = version_rows(next);
        for (const auto& [row, text] : new_rows) {
            const auto old = old_rows.find(row);
            if (old == old_rows.end() || old->second != text) expected[row] = text;
        }
        for (const auto& [row, text] : old_rows) {
            if (!new_rows.contains(row)) expected[row] = "-";
        }
        ASSERT_EQ(written, expected) << "commit " << commit;
        // Records: the net count of each blob, as whole lists give it.
        std::map<std::string, int> net, whole;
        diff_each_record(current, next,
                         [&](const Object& object, int sign) { net[object.blob] += sign; });
        for (const Bucket* value : {&current, &next}) {
            for (const auto& [name, versions_of] : value->versions) {
                for (const auto& entry : versions_of) {
                    whole[entry->blob] += value == &current ? -1 : 1;
                }
            }
        }
        // Whole lists leave a zero for each untouched blob (-1 and +1), where the difference may
        // have no entry; zeros go from both maps so that they compare equal.
        std::erase_if(net, [](const auto& entry) { return entry.second == 0; });
        std::erase_if(whole, [](const auto& entry) { return entry.second == 0; });
        ASSERT_EQ(net, whole) << "commit " << commit;
        // Totals: those kept from the change are those of a walk of the new value.
        const auto next_sealed = models::s3::seal(next);
        // The change is computed against totals that still describe `sealed`, so it has to be
        // applied before the next one is computed.
        totals.apply(totals.change(sealed.get(), next_sealed.get(), false, no_size));
        ASSERT_EQ(totals, quota::Totals::walk({{"bkt", next_sealed}}, false, no_size))
            << "commit " << commit;
        // Both forms of the old value advance together: `current` feeds the next edit, `sealed`
        // the next totals change.
        current = next;
        sealed = next_sealed;
    }
}

}  // namespace
}  // namespace quoravin::services::s3
