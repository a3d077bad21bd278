/*
 * Builds small forms in memory and compares the first validation error with an expected message,
 * so the tests pin both the limits and the exact wording. Builders such as `with_field`,
 * `sqs_create` and `send` make a form for one service and action, `verdict` or `tags_verdict`
 * turns the outcome into a string, and tables of input and expected string drive most checks.
 * Messages that begin with a label come from a single field's check; many of those without one
 * come from rules over the whole form. The tests for field access and redrive read the form itself
 * after `set` instead.
 */
#include "tui/forms/form.hpp"

#include <gtest/gtest.h>

#include "test_support/console_error.hpp"

namespace quoravin::tui::forms {
namespace {

using clients::aws_http::ApiError;
using services::ResourceKind;

// The message of the form's first failing check, or "valid".
std::string verdict(const Form& form) {
    return test_support::console_error([&] { form.validate(); }, "valid");
}

// Calls `parse_tags` without a form around it, so the message is seen exactly as thrown. Only
// ApiError becomes a verdict; another exception type escapes and fails the calling test.
std::string tags_verdict(std::string_view text) {
    try {
        parse_tags(text);
    } catch (const ApiError& error) {
        return error.message;
    }
    return "valid";
}

// `Form::create` starts without fields here, so the pushed field is `fields[0]`, which the failure
// output and the tests below rely on. With the default S3 edit a good field yields "valid", so the
// verdict depends on that field alone.
Form with_field(Field field, Service service = Service::S3, Action action = Action::Edit) {
    auto form = Form::create(service, action, "us-east-1", std::nullopt);
    form.fields.push_back(std::move(field));
    return form;
}

// One message covers bad JSON, a wrong top-level type, duplicates, lengths, reserved prefix and
// count. In the table below only text after a complete object is reported differently.
const std::string general_tags_message =
    "Tags: use a JSON object with unique keys and string values (maximum 50)";

TEST(TuiForm, FieldChecks) {
    // Starts from "0" and enters the tested text through `set`, so the range 0..900 is checked on
    // an edited value.
    auto number = [](std::string value) {
        auto form = with_field(Field::number("delay", "Delay", "0", 0, 900));
        form.set("delay", value);
        return form;
    };
    // The text is the field's initial value. Blank text counts as missing only when `required` is
    // true, which the two rows with three spaces show.
    auto text = [](std::string value, bool required = false) {
        return with_field(Field::text("t", "Title", std::move(value), required));
    };
    // An empty value gets no special treatment: it passes only when "" is itself among the
    // options.
    auto choice = [](std::string value, std::vector<std::string> options) {
        return with_field(Field::choice("c", "Kind", std::move(value), std::move(options)));
    };
    struct Case {
        Form form;
        std::string expected;
    };
    // Rows sit on both sides of each limit: 900 passes and 901 fails the range, 65536 characters
    // pass and 65537 do not. 18446744073709551616 is 2^64, one more than an unsigned 64-bit
    // integer holds, so it is refused as a number before the range matters. The bytes e3 80 80 are
    // the ideographic space U+3000, which must count as blank, and c2 85 is the control character
    // U+0085, which must be caught although neither byte is an ASCII control.
    const Case cases[] = {
        {number("0"), "valid"},
        {number("900"), "valid"},
        {number("+5"), "valid"},
        {number(" 5"), "Delay: use a whole nonnegative integer"},
        {number("5 "), "Delay: use a whole nonnegative integer"},
        {number("-1"), "Delay: use a whole nonnegative integer"},
        {number("+"), "Delay: use a whole nonnegative integer"},
        {number("18446744073709551616"), "Delay: use a whole nonnegative integer"},
        {number("901"), "Delay: must be 0..900"},
        {number(""), "Delay: required"},
        {text("   ", true), "Title: required"},
        {text("\xe3\x80\x80", true), "Title: required"},
        {text("   "), "valid"},
        {text("a\tb"), "Title: control characters are not allowed"},
        {text("a\nb"), "Title: control characters are not allowed"},
        {text("a\xc2\x85"), "Title: control characters are not allowed"},
        {text(std::string(65536, 'x')), "valid"},
        {text(std::string(65537, 'x')), "Title: value is too long"},
        {choice("b", {"a", "b"}), "valid"},
        {choice("", {"a", "b"}), "Kind: choose an available value"},
        {choice("", {"", "a"}), "valid"},
    };
    // The cut to 40 characters keeps a failure of the 65537-character row readable.
    for (const auto& c : cases)
        EXPECT_EQ(verdict(c.form), c.expected) << c.form.fields[0].value.substr(0, 40);
}

TEST(TuiForm, FieldAccessAndDirty) {
    auto form = with_field(Field::text("name", "Name", "a", true));
    // A second field with the same name shows that lookup by name stops at the first match: `set`
    // changes only `fields[0]`, and the second keeps "b".
    form.fields.push_back(Field::text("name", "Second", "b", false));
    EXPECT_FALSE(form.dirty());
    form.set("name", "z");
    // An unknown name is ignored by `set` and reads back as an empty string; neither call throws.
    form.set("absent", "q");
    EXPECT_EQ(form.value("name"), "z");
    // Editing leaves the baseline alone, and `dirty` turns true because the value "z" now differs
    // from "a".
    EXPECT_EQ(form.fields[0].baseline, "a");
    EXPECT_EQ(form.fields[1].value, "b");
    EXPECT_EQ(form.value("absent"), "");
    EXPECT_TRUE(form.dirty());
    // An empty object becomes the text "{}", which `parse_tags` reads back as no tags, so an
    // untouched tag field passes its own check.
    auto tags = Field::tags(nlohmann::json::object());
    EXPECT_EQ(tags.value, "{}");
    EXPECT_EQ(tags.label, "Tags (JSON object)");
    EXPECT_TRUE(parse_tags(tags.value).empty());
    // The members are given as b, a but written as a, b, because nlohmann::json keeps object keys
    // sorted by default. The text therefore doesn't depend on the order in which tags arrive.
    EXPECT_EQ(Field::tags({{"b", "2"}, {"a", "1"}}).value, R"({"a":"1","b":"2"})");
}

// Writes an object with `count` distinct keys, so the tag limit is reached without tripping the
// duplicate rule. A count of 2 gives {"k0":"v","k1":"v"}, and 0 gives {}.
std::string many_tags(int count) {
    std::string text = "{";
    for (int i = 0; i < count; ++i)
        text += (i ? "," : "") + ("\"k" + std::to_string(i) + "\":\"v\"");
    return text + "}";
}

TEST(TuiTags, ParseTagsTable) {
    const std::string key128(128, 'k');
    const std::string value256(256, 'v');
    // The long keys and values are built at their limit, 128 and 256 characters, and one more
    // character in the row makes them fail. Whitespace around the object is accepted, an empty
    // value is allowed but an empty key is not, and the reserved prefix is matched by case, so
    // "AWS:x" passes.
    const std::pair<std::string, std::string> cases[] = {
        {"{}", "valid"},
        {" {\"a\":\"1\"}\n", "valid"},
        {"{\"a\":\"1\"} x", "Tags: trailing input"},
        {"{\"a\":\"1\",\"a\":\"2\"}", general_tags_message},
        {"{\"" + key128 + "k\":\"v\"}", general_tags_message},
        {"{\"" + key128 + "\":\"v\"}", "valid"},
        {"{\"aws:x\":\"v\"}", general_tags_message},
        {"{\"AWS:x\":\"v\"}", "valid"},
        {"{\"k\":\"" + value256 + "v\"}", general_tags_message},
        {"{\"k\":\"" + value256 + "\"}", "valid"},
        {"{\"k\":\"\"}", "valid"},
        {"{\"\":\"v\"}", general_tags_message},
        {"{\"k\":5}", general_tags_message},
        {many_tags(51), general_tags_message},
        {many_tags(50), "valid"},
        {"[]", general_tags_message},
        {"", general_tags_message},
        {"null", general_tags_message},
        {"{\"a\":", general_tags_message},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(tags_verdict(text), expected) << text.substr(0, 40);
    auto tags = parse_tags(R"({"b":"2","a":"1"})");
    EXPECT_EQ(tags, (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));
    // In a form the tag message carries no label.
    auto form = with_field(Field::tags(nlohmann::json::object()));
    form.set("tags", "[]");
    EXPECT_EQ(verdict(form), general_tags_message);
}

// Builds a queue whose id is its URL. Without `arn` the details stay an empty object, so rules
// that compare queues have only the name to go by; with it they also find Attributes.QueueArn.
Resource queue(std::string name, std::string arn = "") {
    auto details = nlohmann::json::object();
    if (!arn.empty()) details["Attributes"] = {{"QueueArn", arn}};
    auto resource = Resource::create("http://127.0.0.1:4566/000000000000/" + name,
                                     ResourceKind::Queue, "us-east-1", details);
    // `Resource::create` has used the URL as the name too, so the bare name replaces it. The move
    // has to come last, since the URL above is built from `name`.
    resource.name = std::move(name);
    return resource;
}

// Starts with an empty name and "false" and then enters both values through `set`, as edits to a
// blank form.
Form sqs_create(std::string name, std::string fifo) {
    auto form = Form::create(Service::Sqs, Action::Create, "us-east-1", std::nullopt);
    form.fields.push_back(Field::text("name", "Name", "", true));
    form.fields.push_back(Field::choice("fifo", "FIFO", "false", {"false", "true"}));
    form.set("name", name);
    form.set("fifo", fifo);
    return form;
}

const std::string queue_message =
    "Name: use 1..80 letters, digits, hyphen or underscore; FIFO requires .fifo suffix";

TEST(TuiForm, QueueNames) {
    // The `.fifo` ending and the FIFO choice must agree in both directions, and ".fifo" alone
    // fails because nothing precedes the suffix. Length is tested at 80, which passes, and 81,
    // which does not.
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"orders.fifo", "true", "valid"},         {"orders.fifo", "false", queue_message},
        {"orders", "true", queue_message},        {".fifo", "true", queue_message},
        {std::string(80, 'q'), "false", "valid"}, {std::string(81, 'q'), "false", queue_message},
        {"a b", "false", queue_message},          {"a_b-C9", "false", "valid"},
    };
    for (const auto& [name, fifo, expected] : cases)
        EXPECT_EQ(verdict(sqs_create(name, fifo)), expected) << name << " " << fifo;
}

// The policy is placed in the field directly instead of through `set`, so validation runs on a
// stored policy that nobody has edited.
Form sqs_edit(Resource resource, std::string policy) {
    auto form = Form::create(Service::Sqs, Action::Edit, "us-east-1", std::move(resource));
    form.fields.push_back(
        Field{"RedrivePolicy", "Redrive policy", policy, policy, RedrivePolicyKind{}, false});
    return form;
}

TEST(TuiForm, DeadLetterPolicies) {
    const std::string arn = "arn:aws:sqs:us-east-1:000000000000:";
    // `count` is inserted as raw JSON, so the caller chooses its type: 1000 yields a number, while
    // a value with its own quotes yields a string such as "5".
    auto policy = [&](std::string target, std::string count) {
        return R"({"deadLetterTargetArn":")" + target + R"(","maxReceiveCount":)" + count + "}";
    };
    const std::string invalid =
        "Redrive policy: valid DLQ ARN and maxReceiveCount 1..1000 required";
    const std::string differ = "Redrive policy: DLQ must differ and have the same queue type";
    // Receive counts pass as a number or as a string, within 1..1000; 0, 1001, -1 and 2.5 are
    // refused. Where the queue knows its own ARN, a target equal to it fails the field's check and
    // the message has a label. The rows mixing q.fifo with dlq, or q with dlq.fifo, fail because
    // one queue is FIFO and the other is not.
    const std::tuple<Resource, std::string, std::string> cases[] = {
        {queue("q"), "", "valid"},
        {queue("q"), policy(arn + "dlq", "\"5\""), "valid"},
        {queue("q"), policy(arn + "dlq", "\"+5\""), "valid"},
        {queue("q"), policy(arn + "dlq", "1000"), "valid"},
        {queue("q"), policy(arn + "dlq", "0"), invalid},
        {queue("q"), policy(arn + "dlq", "1001"), invalid},
        {queue("q"), policy(arn + "dlq", "-1"), invalid},
        {queue("q"), policy(arn + "dlq", "2.5"), invalid},
        {queue("q"), policy("arn:aws:sns:us-east-1:000000000000:t", "5"), invalid},
        {queue("q"), "{", "Redrive policy: invalid JSON"},
        {queue("q"), R"({"maxReceiveCount":5})", "Redrive policy: deadLetterTargetArn required"},
        {queue("q", arn + "q"), policy(arn + "q", "5"), differ},
        {queue("q.fifo"), policy(arn + "dlq", "5"), differ},
        {queue("q"), policy(arn + "dlq.fifo", "5"), differ},
        // The whole-form rule: the ARN's last part names the queue itself.
        {queue("q"), policy(arn + "q", "5"), "DLQ must differ and have the same queue type"},
    };
    for (const auto& [resource, text, expected] : cases)
        EXPECT_EQ(verdict(sqs_edit(resource, text)), expected) << text;
}

// Pairs an existing policy text with separate fields for target and count. "kept" is deliberately
// not JSON, so a result of "kept" proves that the text was passed through and not rebuilt.
Form redrive_form() {
    auto form = Form::create(Service::Sqs, Action::Edit, "us-east-1", queue("q"));
    form.fields.push_back(Field::text("dlq", "DLQ ARN", "", false));
    form.fields.push_back(Field::text("maxReceiveCount", "Max receives", "3", false));
    form.fields.push_back(
        Field{"RedrivePolicy", "Redrive policy", "kept", "kept", RedrivePolicyKind{}, false});
    return form;
}

TEST(TuiForm, RedriveBuildsThePolicyOnlyWhenItsFieldsChanged) {
    auto unchanged = redrive_form();
    EXPECT_EQ(unchanged.redrive(), "kept");

    auto count_only = redrive_form();
    // Changing the count alone is enough to rebuild the policy, but with an empty target the
    // result is an empty string instead of "kept".
    count_only.set("maxReceiveCount", "4");
    EXPECT_EQ(count_only.redrive(), "");

    auto letters = redrive_form();
    letters.set("dlq", "arn:aws:sqs:us-east-1:000000000000:d");
    // Text that is no number becomes 0 in the built policy. `redrive` doesn't report it; a count
    // of 0 is what the policy check above refuses.
    letters.set("maxReceiveCount", "abc");
    EXPECT_EQ(
        letters.redrive(),
        R"({"deadLetterTargetArn":"arn:aws:sqs:us-east-1:000000000000:d","maxReceiveCount":0})");

    auto set = redrive_form();
    // Only the target is edited, so the count comes from the untouched field, which holds "3" and
    // is written as a number.
    set.set("dlq", "arn:aws:sqs:us-east-1:000000000000:d");
    EXPECT_EQ(
        set.redrive(),
        R"({"deadLetterTargetArn":"arn:aws:sqs:us-east-1:000000000000:d","maxReceiveCount":3})");
}

// The body is not marked required, so an empty one gets past the field's check and reaches the
// rule on message size. The group and deduplication IDs default to empty, as for a standard queue.
Form send(Resource resource, std::string body, std::string group = "", std::string dedup = "") {
    auto form = Form::create(Service::Sqs, Action::SendMessage, "us-east-1", std::move(resource));
    form.fields.push_back(Field::text("body", "Body", std::move(body), false));
    form.fields.push_back(Field::text("group", "Group", std::move(group), false));
    form.fields.push_back(Field::text("dedup", "Dedup", std::move(dedup), false));
    return form;
}

TEST(TuiForm, MessagesBucketsKeysAndLogNames) {
    const std::string bucket = "Bucket name must be a valid 3..63 character DNS name";
    auto s3_create = [](std::string name) {
        auto form = Form::create(Service::S3, Action::Create, "us-east-1", std::nullopt);
        form.fields.push_back(Field::text("name", "Name", std::move(name), true));
        return form;
    };
    // The key is optional as a field, which lets the empty key reach the 1..1024 byte rule instead
    // of stopping at "Key: required".
    auto upload = [](std::string key) {
        auto form = Form::create(Service::S3, Action::UploadObject, "us-east-1", std::nullopt);
        form.fields.push_back(Field::text("key", "Key", std::move(key), false));
        return form;
    };
    // The name is pushed before the retention although the parameters come the other way round, so
    // a failure prints the name as `fields[0]`.
    auto logs = [](std::string retention, std::string name) {
        auto form = Form::create(Service::Logs, Action::Create, "us-east-1", std::nullopt);
        form.fields.push_back(Field::text("name", "Name", std::move(name), false));
        form.fields.push_back(Field::text("retention", "Retention", std::move(retention), false));
        return form;
    };
    const std::string retention =
        "Retention: use a supported number of days or blank for never expire";
    struct Case {
        Form form;
        std::string expected;
    };
    const Case cases[] = {
        {send(queue("q.fifo"), "hi", "g", "d"), "valid"},
        {send(queue("q.fifo"), "hi", "g", ""), "FIFO requires message group and deduplication IDs"},
        {send(queue("q"), "hi"), "valid"},
        {send(queue("q"), ""), "Message body must contain 1..1048576 bytes"},
        {send(queue("q"), std::string(65537, 'b')), "Body: value is too long"},
        {send(queue("q"), "a\nb"), "Body: control characters are not allowed"},
        {s3_create("my-bucket.01"), "valid"},
        {s3_create("ab"), bucket},
        {s3_create("Abc"), bucket},
        {s3_create("a_c"), bucket},
        {s3_create("-abc"), bucket},
        {s3_create("abc-"), bucket},
        {s3_create("a..c"), bucket},
        {s3_create("1.2.3.4"), bucket},
        {s3_create("256.1.2.3"), "valid"},
        {s3_create(std::string(63, 'a')), "valid"},
        {s3_create(std::string(64, 'a')), bucket},
        {upload(""), "Object key must contain 1..1024 bytes"},
        {upload(std::string(1024, 'k')), "valid"},
        {upload(std::string(1025, 'k')), "Object key must contain 1..1024 bytes"},
        {logs("", "g"), "valid"},
        {logs("30", "g"), "valid"},
        {logs("+30", "g"), "valid"},
        {logs("31", "g"), retention},
        {logs("0", "g"), retention},
        {logs("week", "g"), retention},
        {logs("", "a:b"), "Log name: invalid name"},
        {logs("", "a*b"), "Log name: invalid name"},
        {logs("", std::string(512, 'n')), "valid"},
        {logs("", std::string(513, 'n')), "Log name: invalid name"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(verdict(c.form), c.expected) << c.form.fields[0].value.substr(0, 40);
}

}  // namespace
}  // namespace quoravin::tui::forms
