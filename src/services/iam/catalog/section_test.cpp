#include "services/iam/catalog/section.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "services/iam/catalog/credential_section.hpp"
#include "test_support/iam_records.hpp"

namespace quoravin::services::iam::catalog {
namespace {

using Model = std::map<std::string, int>;

Model contents(const Section<int>& section) {
    Model out;
    for (const auto& [key, value] : section) {
        EXPECT_TRUE(out.empty() || out.rbegin()->first < key) << "out of key order: " << key;
        out[key] = *value;
    }
    return out;
}

// Random puts, edits and erasures on copies of copies agree with a plain map; and what changed
// between a section and the copy it came from is exactly the keys whose value the copy replaced or
// removed.
TEST(Section, CopiesFoldsAndChangesAgreeWithAPlainMap) {
    std::mt19937 random(55);
    Section<int> section;
    Model model;
    for (int step = 0; step < 3000; ++step) {
        const Section<int> before = section;
        const Model model_before = model;
        std::map<std::string, bool> touched;  // key -> whether it still exists
        for (int change = 0; change < 1 + static_cast<int>(random() % 8); ++change) {
            const std::string key = "k" + std::to_string(random() % 400);
            switch (random() % 4) {
                case 0:
                case 1:
                    section.put(key, step);
                    model[key] = step;
                    touched[key] = true;
                    break;
                case 2:
                    if (int* value = section.edit(key)) {
                        *value = -step;
                        model[key] = -step;
                        touched[key] = true;
                    } else {
                        EXPECT_FALSE(model.contains(key));
                    }
                    break;
                default:
                    EXPECT_EQ(section.erase(key), model.erase(key) == 1);
                    if (model_before.contains(key) || touched.contains(key)) touched[key] = false;
            }
        }
        std::map<std::string, bool> reported;
        section.changes_since(before,
                              [&](const std::string& key, const std::shared_ptr<const int>& now) {
                                  EXPECT_TRUE(reported.empty() || reported.rbegin()->first < key);
                                  reported[key] = now != nullptr;
                              });
        // A key put and then erased again within the step was never in `before`.
        std::erase_if(touched, [&](const auto& entry) {
            return !entry.second && !model_before.contains(entry.first);
        });
        ASSERT_EQ(reported, touched) << "step " << step;
        EXPECT_EQ(section.size(), model.size());
        EXPECT_EQ(section == before, model == model_before && touched.empty());
        ASSERT_EQ(contents(section), model) << "step " << step;
        ASSERT_EQ(contents(before), model_before) << "step " << step;
    }
}

// The owner lookups of the credentials agree with a scan of the entries after any mix of puts
// (new owners included), replacements and erasures, and a copy keeps its own.
TEST(CredentialSection, OwnerLookupsFollowEveryChange) {
    std::mt19937 random(55);
    CredentialSection section;
    const auto scan = [](const CredentialSection& of, const std::string& owner, bool by_id) {
        std::vector<std::string> out;
        for (const auto& [id, credential] : of) {
            if ((by_id ? credential->user_id : credential->user_name) == owner) out.push_back(id);
        }
        return out;
    };
    for (int step = 0; step < 300; ++step) {
        const CredentialSection before = section;
        const auto id = "AKIA" + std::to_string(random() % 40);
        const auto owner = "u" + std::to_string(random() % 6);
        if (random() % 3 == 0) {
            section.erase(id);
        } else {
            section.put(id, test_support::credential("access", id, owner, "AIDA" + owner));
        }
        for (int n = 0; n < 6; ++n) {
            const auto name = "u" + std::to_string(n);
            ASSERT_EQ(section.of_user_name(name), scan(section, name, false)) << "step " << step;
            ASSERT_EQ(section.of_user_id("AIDA" + name), scan(section, "AIDA" + name, true));
            ASSERT_EQ(before.of_user_name(name), scan(before, name, false));
        }
    }
}

}  // namespace
}  // namespace quoravin::services::iam::catalog
