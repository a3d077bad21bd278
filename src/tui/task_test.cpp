/*
 * Checks the two form helpers behind an edit, `unchanged` and `revise`, on small hand-built forms,
 * and runs `perform` for resources whose details need no request. The builders `edit_form`,
 * `field` and `input` supply just the parts a test cares about.
 */
#include "tui/task.hpp"

#include <gtest/gtest.h>

#include <variant>

namespace quoravin::tui {
namespace {

using forms::Action;
using forms::Field;
using forms::Form;
using services::Resource;
using services::ResourceKind;
using services::Service;

// Replaces whatever fields `Form::create` supplied, so a test sees exactly the ones it lists.
Form edit_form(std::vector<Field> fields) {
    Form form = Form::create(Service::Sqs, Action::Edit, "us-east-1", std::nullopt);
    form.fields = std::move(fields);
    return form;
}

Field field(std::string key, std::string baseline, std::string value) {
    Field made = Field::text(std::move(key), "Label", std::move(baseline), false);
    // Set separately so that the value can differ from the baseline, as it does after a user's
    // edit.
    made.value = std::move(value);
    return made;
}

TEST(TuiTask, FreshBaselinesDecideWhetherTheTargetChanged) {
    const Form submitted = edit_form({field("a", "1", "10"), field("b", "2", "20")});
    struct Case {
        const char* name;
        std::vector<Field> fresh;
        bool unchanged;
    };
    // Submitted baselines are a=1 and b=2. The comparison runs from the fresh fields to the
    // submitted ones, which is why an empty fresh form passes while the unknown key c fails.
    const std::vector<Case> cases = {
        {"same baselines", {field("a", "1", "1"), field("b", "2", "2")}, true},
        {"no fields", {}, true},
        {"a field only the submitted form has is no change", {field("a", "1", "1")}, true},
        {"one baseline moved", {field("a", "1", "1"), field("b", "3", "3")}, false},
        {"a field the submitted form lacks", {field("a", "1", "1"), field("c", "", "")}, false},
    };
    for (const auto& test : cases) {
        EXPECT_EQ(unchanged(edit_form(test.fresh), submitted), test.unchanged) << test.name;
    }
}

TEST(TuiTask, RevisedFormCarriesTheUserValuesOverTheFreshBaselines) {
    const Form submitted = edit_form({field("a", "1", "10"), field("b", "2", "20")});
    const Form revised = revise(edit_form({field("b", "3", "3"), field("c", "x", "x")}), submitted);
    // Field a is submitted but not fresh, so it must not appear; b and c remain. The assertion
    // also guards the indexing below.
    ASSERT_EQ(revised.fields.size(), 2u);
    // Field b pairs the submitted value 20 with the fresh baseline 3, while c has no submitted
    // counterpart and keeps x.
    EXPECT_EQ(revised.fields[0].value, "20");
    EXPECT_EQ(revised.fields[0].baseline, "3");
    EXPECT_EQ(revised.fields[1].value, "x");
}

TaskInput input(state::Command command, Service service = Service::S3) {
    TaskInput made{
        clients::aws_http::AwsHttp::create("http://127.0.0.1:9", {"AKIDEXAMPLE", "s", {}}),
        "us-east-1",
        {},
        std::string("token"),
        std::move(command)};
    made.location.service = service;
    return made;
}

TEST(TuiTask, DetailsOfAResourceWithoutDetailsAnswersAtOnce) {
    // Nothing listens on port 9: a request would fail.
    for (auto resource : {Resource::create("dir/", ResourceKind::Prefix, "us-east-1", {}),
                          Resource::create("b1", ResourceKind::Bucket, "", {})}) {
        const auto result = perform(input(state::Details{resource}));
        const auto* response = std::get_if<state::Response>(&result);
        // A null pointer here means that `perform` returned an `ApiError`, which is how a failed
        // request would show up.
        ASSERT_NE(response, nullptr) << resource.id;
        const auto* detailed = std::get_if<state::Detailed>(response);
        ASSERT_NE(detailed, nullptr);
        EXPECT_EQ(detailed->resource.id, resource.id);
    }
}

}  // namespace
}  // namespace quoravin::tui
