#include "services/s3/delete_items.hpp"

#include <gtest/gtest.h>

#include "models/error.hpp"
#include "models/xml_reader.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::s3::delete_items {
namespace {

std::string read(const std::string& body) {
    const auto document = models::xml_reader::read(body);
    if (!document) return "unreadable";
    return test_support::outcome_line(
        [&] {
            std::string out;
            for (const auto& item : items(*document)) {
                out += "[" + item.key + (item.version_id ? "@" + *item.version_id : "") + "]";
            }
            return out;
        },
        {.form = "{code}"});
}

std::string objects(std::size_t count) {
    std::string body = "<Delete>";
    for (std::size_t i = 0; i < count; ++i) body += "<Object><Key>k</Key></Object>";
    return body + "</Delete>";
}

TEST(DeleteItems, ReadsEveryObjectOrRefusesTheWholeDocument) {
    const std::vector<std::tuple<std::string, std::string, std::string>> cases = {
        {"empty delete", "<Delete/>", ""},
        {"namespaced, versions, quiet",
         "<s:Delete xmlns:s='x'><s:Quiet>true</s:Quiet><s:Object><s:Key>a</s:Key>"
         "<s:VersionId>v1</s:VersionId></s:Object><s:Object><s:Key>b</s:Key></s:Object>"
         "</s:Delete>",
         "[a@v1][b]"},
        {"spaces kept, empty version absent",
         "<Delete><Object><Key> a </Key><VersionId></VersionId></Object></Delete>", "[ a ]"},
        {"nested object and deeper key",
         "<Delete><Group><Object><Wrap><Key>deep</Key></Wrap></Object></Group></Delete>", "[deep]"},
        {"first key wins, same key twice",
         "<Delete><Object><Key>a</Key><Key>b</Key></Object><Object><Key>a</Key></Object>"
         "</Delete>",
         "[a][a]"},
        {"root in lower case", "<delete><Object><Key>a</Key></Object></delete>", "MalformedXML"},
        {"object without key", "<Delete><Object><VersionId>v</VersionId></Object></Delete>",
         "MalformedXML"},
        {"key without text stops before anything",
         "<Delete><Object><Key>a</Key></Object><Object><Key/></Object></Delete>", "MalformedXML"},
        {"1001 objects", objects(1001), "MalformedXML"},
    };
    for (const auto& [label, body, expected] : cases) {
        EXPECT_EQ(read(body), expected) << label;
    }
    EXPECT_EQ(read(objects(1000)).size(), 3000u);
}

TEST(DeleteItems, DeniedMatchesKeyAndVersionExactly) {
    const std::vector<Item> list = {{"a", std::nullopt}, {"b", "v1"}};
    const std::vector<std::tuple<Item, bool>> cases = {
        {{"a", std::nullopt}, true},  {{"a", "v1"}, false}, {{"b", "v1"}, true},
        {{"b", std::nullopt}, false}, {{"b", "v2"}, false}, {{"A", std::nullopt}, false},
    };
    for (const auto& [item, expected] : cases) {
        EXPECT_EQ(denied(list, item), expected) << item.key << item.version_id.value_or("-");
    }
}

}  // namespace
}  // namespace quoravin::services::s3::delete_items
