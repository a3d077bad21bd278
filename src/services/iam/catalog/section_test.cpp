#include "services/iam/catalog/section.hpp"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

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

// Random puts, edits and erasures on copies of copies agree with a plain map; and what changed between a section and the copy it came from is exactly the keys whose
// value the copy replaced or removed.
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

}  // namespace
}  // namespace quoravin::services::iam::catalog
