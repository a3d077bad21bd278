/*
 * Checks the POST upload code one stage at a time: parameter, parse, Upload::request,
 * Upload::success and admit. The parse tests build raw multipart bodies with form, while the
 * request and success tests fill in an Upload directly with upload_of, so a failure there does not
 * depend on the parser. Refusals are compared as one line of text made by outcome. Time is a fixed
 * instant, so the expiration cases do not depend on the clock.
 */
#include "routes/s3/post.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "models/base64.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::routes::s3::post {
namespace {

const std::string boundary = "xYzZY";
// Built from the string above it, so the two must keep this order: constants of one source file
// are initialised from top to bottom.
const std::string content_type = "multipart/form-data; boundary=" + boundary;
// Written in the "{code} {message} {status}" form that outcome produces.
const std::string invalid = "InvalidRequest Invalid multipart upload form 400";

// A form of `fields` (in order) and, unless `file` is empty, the file part last.
std::string form(const std::vector<std::pair<std::string, std::string>>& fields,
                 const std::string& file = "hello", const std::string& filename = "a.txt",
                 const std::string& delimiter = "--" + boundary) {
    // Fields are written in the order given and names are not altered, so a test can send
    // duplicates or mixed case. An empty `file` drops the file part altogether; it does not send
    // an empty file.
    std::string body;
    for (const auto& [name, value] : fields) {
        body += delimiter + "\r\nContent-Disposition: form-data; name=\"" + name + "\"\r\n\r\n" +
                value + "\r\n";
    }
    if (!file.empty()) {
        body += delimiter + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
                filename + "\"\r\nContent-Type: text/plain\r\n\r\n" + file + "\r\n";
    }
    return body + delimiter + "--\r\n";
}

template <class F>
std::string outcome(F&& step) {
    // A step that throws nothing gives "ok", so passing and failing cases can share one table.
    return test_support::outcome_line(step, {.form = "{code} {message} {status}", .passed = "ok"});
}

TEST(S3PostParameter, SplitsTrimsAndUnquotes) {
    // The cases fix the reader's limits as well as its successes: names are case-sensitive, runs
    // of quotes are stripped whole, the first piece is skipped even if it looks like a parameter,
    // and a semicolon inside quotes still ends the value.
    const std::vector<std::tuple<std::string, std::string, std::optional<std::string>>> cases = {
        {"form-data; name=\"key\"", "name", "key"},
        {"form-data;name=key", "name", "key"},
        {"form-data;  filename=\"\"\"a\"\"  ", "filename", "a"},
        {"form-data; Name=\"key\"", "name", std::nullopt},
        {"name=\"first\"; name=\"second\"", "name", "second"},
        {"form-data; filename=\"a;b.txt\"", "filename", "a"},
        {"form-data; name", "name", std::nullopt},
        {"multipart/form-data; boundary=x=y", "boundary", "x=y"},
    };
    for (const auto& [value, name, expected] : cases) {
        EXPECT_EQ(parameter(value, name), expected) << value;
    }
}

TEST(S3PostParse, FormShapes) {
    const std::string two_fields = form({{"Key", "k"}, {"policy", "p"}});
    // The size of everything around the file's bytes: a form with the one-byte file "x", less that
    // byte. Filling up with max_form_bytes - frame bytes then gives a body of exactly the limit,
    // and one more byte goes over it.
    const auto frame = form({}, "x").size() - 1;
    const std::string just_16_mib = form({}, std::string(max_form_bytes - frame, 'p'));
    struct Case {
        std::string label;
        std::string content_type;
        std::string body;
        std::string expected;
    };
    // The cases that cut 11 bytes remove the closing "--xYzZY--" and its CR LF (7 + 2 + 2), so
    // that another part can be appended after the file. The "trailing bytes" case leaves two CR LF
    // behind the closing delimiter where at most one is allowed.
    const std::vector<Case> cases = {
        {"two fields and a file", content_type, two_fields, "ok"},
        {"closing delimiter without CR LF", content_type,
         two_fields.substr(0, two_fields.size() - 2), "ok"},
        {"exactly 16 MiB", content_type, just_16_mib, "ok"},
        {"one byte over 16 MiB", content_type, just_16_mib + "x",
         "EntityTooLarge POST form exceeds 16MiB limit 413"},
        {"boundary of 70 characters", "multipart/form-data; boundary=" + std::string(70, 'b'),
         form({}, "x", "a", "--" + std::string(70, 'b')), "ok"},
        {"boundary of 71 characters", "multipart/form-data; boundary=" + std::string(71, 'b'),
         form({}, "x", "a", "--" + std::string(71, 'b')), invalid},
        {"boundary with a blank", "multipart/form-data; boundary=\"a b\"",
         form({}, "x", "a", "--a b"), invalid},
        {"no boundary", "multipart/form-data", two_fields, invalid},
        {"preamble", content_type, "\r\n" + two_fields, invalid},
        {"trailing bytes", content_type, two_fields + "\r\n", invalid},
        {"no file part", content_type, form({{"key", "k"}}, ""), invalid},
        {"field after the file", content_type,
         form({}, "x").substr(0, form({}, "x").size() - 11) +
             "--xYzZY\r\nContent-Disposition: form-data; name=\"key\"\r\n\r\nk\r\n--xYzZY--",
         invalid},
        {"two file parts", content_type,
         form({}, "x").substr(0, form({}, "x").size() - 11) +
             "--xYzZY\r\nContent-Disposition: form-data; name=\"file\"; "
             "filename=\"b\"\r\n\r\ny\r\n--xYzZY--",
         invalid},
        {"file without filename", content_type,
         "--xYzZY\r\nContent-Disposition: form-data; name=\"file\"\r\n\r\nx\r\n--xYzZY--", invalid},
        {"repeated field", content_type, form({{"key", "a"}, {"KEY", "b"}}), invalid},
        {"field with a control character", content_type, form({{"x-amz-meta-a", "1\r\n2"}}),
         invalid},
        {"field that is not UTF-8", content_type, form({{"x-amz-meta-a", "\xff"}}), invalid},
        {"field over 65536 bytes", content_type, form({{"x-amz-meta-a", std::string(65537, 'v')}}),
         invalid},
        {"two dispositions", content_type,
         "--xYzZY\r\nContent-Disposition: form-data; name=\"a\"\r\ncontent-disposition: "
         "form-data; name=\"b\"\r\n\r\nx\r\n--xYzZY--",
         invalid},
        {"disposition not form-data", content_type,
         "--xYzZY\r\nContent-Disposition: attachment; name=\"file\"; filename=\"a\"\r\n\r\n"
         "x\r\n--xYzZY--",
         invalid},
        {"header block over 8192 bytes", content_type,
         "--xYzZY\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a\"\r\nX-Pad: " +
             std::string(8192, 'p') + "\r\n\r\nx\r\n--xYzZY--",
         invalid},
        {"unterminated part", content_type,
         "--xYzZY\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a\"\r\n\r\nx",
         invalid},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome([&] { parse(c.content_type, c.body); }), c.expected) << c.label;
    }

    std::vector<std::pair<std::string, std::string>> many;
    // Sixty-five distinct names, one more than allowed; dropping the last leaves 64, which passes
    // although the file part is there too. Distinct names keep the duplicate check out of the
    // result.
    for (int i = 0; i < 65; ++i) many.emplace_back("x-ignore-" + std::to_string(i), "v");
    EXPECT_EQ(outcome([&] { parse(content_type, form(many)); }), invalid);
    many.pop_back();
    EXPECT_EQ(outcome([&] { parse(content_type, form(many)); }), "ok");
}

TEST(S3PostParse, ReadsFieldsFileAndContent) {
    // Covers what the table above cannot show: the name "Key" is stored in lower case, the CR LF
    // inside the file survives, and the file name is kept as sent, its path being removed only
    // when key() expands the template.
    const auto upload =
        parse(content_type,
              form({{"Key", "dir/${filename}"}, {"x-amz-meta-a", "1"}}, "a\r\nb", "C:\\x\\f.txt"));
    EXPECT_EQ(upload.fields, (Fields{{"key", "dir/${filename}"}, {"x-amz-meta-a", "1"}}));
    EXPECT_EQ(upload.filename, "C:\\x\\f.txt");
    EXPECT_EQ(upload.content, "a\r\nb");
    EXPECT_EQ(upload.key(), "dir/f.txt");
}

// The default expiration used below is one hour after this instant, so policies are valid unless a
// case passes another date.
const auto now = models::date_time::parse_rfc3339("2026-12-17T08:00:00Z").value();

std::string policy(const std::string& conditions,
                   const std::string& expiration = "2026-12-17T09:00:00Z") {
    // The document is joined as text, without escaping, so a case can put any JSON in the place of
    // the conditions, even something that is not an array.
    return models::base64::encode(R"({"expiration":")" + expiration + R"(","conditions":)" +
                                  conditions + "}");
}

// Just enough to cover an unchanged upload_of: the bucket, the key and the credential, the policy
// and signature being exempt. The surrounding brackets are left out so that a case can append its
// own conditions.
const std::string covering =
    R"({"bucket":"b"},["starts-with","$key",""],{"x-amz-credential":"AKID/20261217/eu-west-1/s3/aws4_request"})";

Upload upload_of(std::vector<std::pair<std::string, std::string>> extra,
                 const std::string& conditions, const std::string& file = "hello",
                 const std::string& expiration = "2026-12-17T09:00:00Z") {
    Upload upload;
    upload.fields = {{"key", "up/${filename}"},
                     {"policy", policy(conditions, expiration)},
                     {"x-amz-credential", "AKID/20261217/eu-west-1/s3/aws4_request"},
                     {"x-amz-signature", "sig"}};
    // Assignment, not insertion: an extra named "key" or "policy" replaces the default set above.
    for (auto& [name, value] : extra) upload.fields[name] = value;
    upload.filename = "dir/photo.jpg";
    upload.content = file;
    return upload;
}

TEST(S3PostRequest, PolicyChecks) {
    const std::string covered = "AccessDenied POST form field is not covered by policy 403";
    const std::string failed = "AccessDenied POST policy condition failed 403";
    struct Case {
        std::string label;
        Upload upload;
        std::string expected;
    };
    // A case that is to reach a later check must pass the earlier ones. Hence most cases start
    // from `covering`, and the redirect and status cases also cover their extra field; otherwise
    // the refusal would be about cover. Cases that fail at the expiration or at a condition can do
    // with less.
    const std::vector<Case> cases = {
        {"covered", upload_of({}, "[" + covering + "]"), "ok"},
        {"no policy",
         [] {
             // Extras can only set fields, so the policy has to be removed by hand.
             auto u = upload_of({}, "[]");
             u.fields.erase("policy");
             return u;
         }(),
         invalid},
        {"policy not base64", upload_of({{"policy", "e30"}}, "[]"), invalid},
        {"policy not JSON", upload_of({{"policy", models::base64::encode("{")}}, "[]"), invalid},
        {"expiration not a date", upload_of({}, "[]", "hello", "tomorrow"), invalid},
        {"expired at this instant", upload_of({}, "[]", "hello", "2026-12-17T08:00:00Z"),
         "AccessDenied POST policy has expired 403"},
        {"conditions not an array", upload_of({}, "{}"), invalid},
        {"no condition on the bucket",
         upload_of(
             {},
             R"([["starts-with","$key",""],{"x-amz-credential":"AKID/20261217/eu-west-1/s3/aws4_request"}])"),
         covered},
        {"an uncovered field", upload_of({{"x-amz-meta-a", "1"}}, "[" + covering + "]"), covered},
        {"x-ignore- fields need no cover", upload_of({{"x-ignore-a", "1"}}, "[" + covering + "]"),
         "ok"},
        {"bucket mismatch", upload_of({}, R"([{"bucket":"other"},["starts-with","$key",""]])"),
         failed},
        {"object member not a text for a present field", upload_of({}, R"([{"bucket":1}])"),
         failed},
        {"text for an absent field", upload_of({}, R"([{"x-amz-meta-a":"1"}])"), failed},
        {"non-text for an absent field covers it",
         upload_of({}, "[" + covering + R"(,{"x-amz-meta-z":1}])"), "ok"},
        {"eq on the key", upload_of({}, "[" + covering + R"(,["eq","$key","up/photo.jpg"]])"),
         "ok"},
        {"eq mismatch", upload_of({}, "[" + covering + R"(,["eq","$key","up/x"]])"), failed},
        {"eq on an absent field is empty text",
         upload_of({}, "[" + covering + R"(,["eq","$x-amz-meta-q",""]])"), "ok"},
        {"starts-with on every content type",
         upload_of({{"content-type", "image/png,image/gif"}},
                   "[" + covering + R"(,["starts-with","$Content-Type","image/"]])"),
         "ok"},
        {"starts-with failing on one content type",
         upload_of({{"content-type", "image/png,text/plain"}},
                   "[" + covering + R"(,["starts-with","$content-type","image/"]])"),
         failed},
        {"reference without $", upload_of({}, "[" + covering + R"(,["eq","key","up/x"]])"),
         invalid},
        {"upper-case operator", upload_of({}, "[" + covering + R"(,["EQ","$key","x"]])"), invalid},
        {"two elements", upload_of({}, "[" + covering + R"(,["eq","$key"]])"), invalid},
        {"number as condition", upload_of({}, "[" + covering + ",1]"), invalid},
        {"length within range", upload_of({}, "[" + covering + R"(,["content-length-range",5,5]])"),
         "ok"},
        {"length within 0..10",
         upload_of({}, "[" + covering + R"(,["content-length-range",0,10]])"), "ok"},
        {"11 bytes over 0..10",
         upload_of({}, "[" + covering + R"(,["content-length-range",0,10]])", "hello world"),
         "EntityTooLarge POST content length condition failed 400"},
        {"negative bound", upload_of({}, "[" + covering + R"(,["content-length-range",-1,10]])"),
         invalid},
        {"fractional bound", upload_of({}, "[" + covering + R"(,["content-length-range",0,1.5]])"),
         invalid},
        {"redirect",
         upload_of({{"success_action_redirect", "http://x"}},
                   "[" + covering + R"(,["starts-with","$success_action_redirect",""]])"),
         "NotImplemented POST redirects are not supported 501"},
        {"status 202",
         upload_of({{"success_action_status", "202"}},
                   "[" + covering + R"(,{"success_action_status":"202"}])"),
         invalid},
        {"key empty once ${filename} is replaced",
         [] {
             auto u = upload_of({{"key", "${filename}"}}, "[" + covering + "]");
             // A name ending in a separator has an empty base name, so the whole key expands to
             // nothing and is refused before any condition is looked at.
             u.filename = "C:\\dir\\";
             return u;
         }(),
         "InvalidArgument User key must have a length greater than 0. 400"},
        {"empty key field", upload_of({{"key", ""}}, "[" + covering + "]"),
         "InvalidArgument User key must have a length greater than 0. 400"},
        {"credential of four parts",
         upload_of(
             {{"x-amz-credential", "AKID/20261217/eu-west-1/s3"}},
             R"([{"bucket":"b"},["starts-with","$key",""],{"x-amz-credential":"AKID/20261217/eu-west-1/s3"}])"),
         invalid},
    };
    for (const auto& c : cases) {
        // The bucket "b" is the one `covering` names; the host and the request id play no part in
        // the checks.
        EXPECT_EQ(outcome([&] { c.upload.request("b", "h", "id", now); }), c.expected) << c.label;
    }
}

TEST(S3PostRequest, BuildsThePut) {
    // Each extra field gets its condition, cache-control included, so that its absence from the
    // headers below is due to the forwarding rule and not to a refusal.
    const auto upload = upload_of(
        {{"content-type", "text/plain"},
         {"x-amz-meta-colour", "blue"},
         {"x-amz-server-side-encryption", "AES256"},
         {"cache-control", "no-cache"}},
        "[" + covering +
            R"(,{"content-type":"text/plain"},{"x-amz-meta-colour":"blue"},{"cache-control":"no-cache"},)"
            R"({"x-amz-server-side-encryption":"AES256"}])");
    auto put = upload.request("b", "127.0.0.1:9", "rid", now);
    EXPECT_EQ(put.method, "PUT");
    EXPECT_EQ(put.service.as_str(), "s3");
    // The template "up/${filename}" and the file name "dir/photo.jpg" give the key "up/photo.jpg",
    // whose slash and dot are both percent-encoded.
    EXPECT_EQ(put.path, "/b/up%2Fphoto%2Ejpg");
    // The region is the third part of the form's credential.
    EXPECT_EQ(put.region.name(), "eu-west-1");
    EXPECT_EQ(put.request_id, "rid");
    EXPECT_EQ(put.body.view(), "hello");
    // Compares the whole map, so a form field that slipped through, such as the policy or
    // cache-control, would fail the test.
    EXPECT_EQ(put.headers,
              (std::map<std::string, std::string>{{"content-type", "text/plain"},
                                                  {"host", "127.0.0.1:9"},
                                                  {"x-amz-meta-colour", "blue"},
                                                  {"x-amz-server-side-encryption", "AES256"}}));
}

TEST(S3PostSuccess, StatusAndPostResponse) {
    // The empty conditions do not matter: success reads only the status field and does not look at
    // the policy.
    auto upload = upload_of({}, "[]");
    AwsResponse put(200, "application/xml", {});
    put.with_header("etag", "\"abc\"");
    // Without a status field the reply becomes 204 although the PUT answered 200. success takes
    // its reply by value, so `put` is unchanged for the calls that follow.
    EXPECT_EQ(upload.success(put, "b", "k").status, 204);
    upload.fields["success_action_status"] = "200";
    EXPECT_EQ(upload.success(put, "b", "k").status, 200);
    upload.fields["success_action_status"] = "201";
    // A key with a slash shows that the reply carries it unencoded, unlike the path of the PUT;
    // the quotes of the ETag are escaped as XML.
    const auto created = upload.success(put, "b", "d/k");
    EXPECT_EQ(created.status, 201);
    EXPECT_EQ(created.body.view(),
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?><PostResponse><Location>/b/d/k</Location>"
              "<Bucket>b</Bucket><Key>d/k</Key><ETag>&quot;abc&quot;</ETag></PostResponse>");
    // Begins with an accepted status, so it would pass if only a prefix were compared.
    upload.fields["success_action_status"] = "2010";
    EXPECT_EQ(outcome([&] { upload.success(put, "b", "k"); }), invalid);
}

TEST(S3PostAdmit, TwoPermitsThenSlowDown) {
    // The pool is shared by the whole process, so this test counts on no other permit being held
    // while it runs.
    auto first = admit();
    {
        auto second = admit();
        // With two permits out, the third call must throw at once instead of waiting; waiting
        // would hang here, as this thread holds both.
        EXPECT_EQ(outcome([] { admit(); }),
                  "SlowDown POST upload concurrency limit reached; retry 503");
    }
    // The second permit went back at the end of the block above. If it had not, admit would throw
    // and fail the test.
    auto again = admit();
}

}  // namespace
}  // namespace quoravin::routes::s3::post
