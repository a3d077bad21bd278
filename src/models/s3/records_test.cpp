/*
 * Pins the JSON form of the S3 records byte for byte, then checks that reading, sealing, measuring
 * and copying agree with it. Small builders make the sample records, and the tests compare their
 * encodings with literal text or with a second, freshly built sample. Because the catalog stores
 * this text, a changed literal here means a changed stored form. The refusal cases also fix the
 * error messages with their line and column, so edits to the shared sample texts shift the
 * expected columns. The last tests cover part row ids, response headers and the reuse of a sealed
 * bucket's text.
 */
#include "models/s3/records.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>
#include <string>

namespace quoravin::models::s3 {
namespace {

using namespace std::chrono_literals;

// 2026-12-15T14:03:37Z
const Instant at = Instant(std::chrono::seconds(1797343417));

// The exact encoding of plain_object(), 208 characters long. The refusal cases count columns in
// it: text appended to it is reported at column 209.
const std::string default_object_text =
    R"({"blob":"b1","etag":"\"e\"","size":5,"modified":"2026-12-15T14:03:37Z","headers":{},)"
    R"("tags":[],"version_id":null,"delete_marker":false,"sequence":0,"retention_mode":null,)"
    R"("retain_until":null,"legal_hold":false})";

// Sets only the members without a useful default; headers and tags stay empty, and the rest keep
// the defaults spelled out in `default_object_text`.
Object plain_object() {
    Object object;
    object.blob = "b1";
    object.etag = "\"e\"";
    object.size = 5;
    object.modified = at;
    return object;
}

// Gives the remaining members values that differ from their defaults, so one that is dropped in
// writing or reading shows up.
Object full_object() {
    Object object = plain_object();
    object.headers = {{"content-type", "text/plain"}, {"x-quoravin-checksum-type", "FULL"}};
    // Tags are deliberately out of alphabetical order: they are a list and must come back as z, a,
    // whereas map entries are written in key order.
    object.tags = {{"z", "1"}, {"a", "2"}};
    object.version_id = "v1";
    object.delete_marker = true;
    // The largest 64-bit value would lose digits if it passed through a floating point number on
    // the way.
    object.sequence = std::numeric_limits<std::uint64_t>::max();
    object.retention_mode = "GOVERNANCE";
    object.retain_until = at + 123456789ns;
    object.legal_hold = true;
    return object;
}

MultipartUpload upload_with_parts(std::initializer_list<std::uint16_t> numbers) {
    MultipartUpload upload;
    upload.id = "u1";
    upload.key = "k";
    upload.initiated = at;
    upload.headers = {{"content-type", "a/b"}};
    upload.tags = {{"t", "v"}};
    for (auto number : numbers) {
        Object part = plain_object();
        // The blob name carries the part number ("p10"), so parts swapped between numbers would
        // not compare equal.
        part.blob = "p" + std::to_string(number);
        upload.parts.insert_or_assign(number, seal(part));
    }
    return upload;
}

Bucket full_bucket() {
    Bucket bucket;
    bucket.name = "bucket";
    bucket.region = "eu-west-1";
    bucket.created = at + 120ms;
    // The length is given because the value holds a zero byte, which would otherwise end the
    // string. Settings are raw bytes, written as numbers: these two become [0,255].
    bucket.settings = {{"versioning", "ab"}, {"acl", std::string("\0\xff", 2)}};
    // The quotes and the newline in the key are escaped in the text, so the length helpers have to
    // count the escaped key and not its raw size.
    bucket.objects.insert_or_assign("b/\"quoted\"\n", seal(plain_object()));
    bucket.objects.insert_or_assign("a", seal(full_object()));
    Object older = plain_object();
    older.sequence = 1;
    older.version_id = "v0";
    bucket.versions.insert_or_assign("a", VersionList{seal(full_object()), seal(older)});
    // A key with no versions is still an entry and has to survive writing, reading and measuring.
    bucket.versions.insert_or_assign("empty", VersionList{});
    // Part 10 is inserted before part 2, so the order of the output can only come from the map.
    bucket.uploads.insert_or_assign("u1", seal(upload_with_parts({10, 2})));
    bucket.uploads.insert_or_assign("u2", seal(upload_with_parts({})));
    return bucket;
}

TEST(S3Records, WritesTheExactForm) {
    Bucket empty;
    empty.name = "b";
    empty.region = "us-east-1";
    empty.created = at;
    Object escaped = plain_object();
    // Sixteen bytes that become 33 in the text: quote, backslash and the control characters are
    // escaped, while the slash, 0x7f and the two UTF-8 bytes pass through as they are.
    escaped.blob = std::string("q\"b\\s/\b\f\n\r\t\x01\x1f\x7f\xc3\xa9", 16);
    MultipartUpload upload = upload_with_parts({10, 2});
    struct Case {
        std::string name;
        std::string written;
        std::string expected;
    };
    // The expected text is written out by hand for the members themselves; only nested parts go
    // through `encode`, whose object form other rows pin. Part 2 comes before part 10 because part
    // keys are ordered as numbers, not as text. In the control forms the maps stay present as
    // empty objects.
    const Case cases[] = {
        {"empty bucket", encode(empty),
         R"({"name":"b","region":"us-east-1","created":"2026-12-15T14:03:37Z","settings":{},)"
         R"("objects":{},"versions":{},"uploads":{}})"},
        {"object with defaults", encode(plain_object()), default_object_text},
        {"escapes", encode(escaped).substr(0, 44),
         "{\"blob\":\"q\\\"b\\\\s/\\b\\f\\n\\r\\t\\u0001\\u001f\x7f\xc3\xa9\","},
        {"every member set", encode(full_object()),
         R"({"blob":"b1","etag":"\"e\"","size":5,"modified":"2026-12-15T14:03:37Z",)"
         R"("headers":{"content-type":"text/plain","x-quoravin-checksum-type":"FULL"},)"
         R"("tags":[["z","1"],["a","2"]],"version_id":"v1","delete_marker":true,)"
         R"("sequence":18446744073709551615,"retention_mode":"GOVERNANCE",)"
         R"("retain_until":"2026-12-15T14:03:37.123456789Z","legal_hold":true})"},
        {"part 2 before part 10", encode(upload),
         R"({"id":"u1","key":"k","initiated":"2026-12-15T14:03:37Z",)"
         R"("headers":{"content-type":"a/b"},"tags":[["t","v"]],"parts":{"2":)" +
             encode(*upload.parts.find(2)->get()) + R"(,"10":)" +
             encode(*upload.parts.find(10)->get()) + "}}"},
        {"upload control form", encode_control(upload),
         R"({"id":"u1","key":"k","initiated":"2026-12-15T14:03:37Z",)"
         R"("headers":{"content-type":"a/b"},"tags":[["t","v"]],"parts":{}})"},
        {"bucket control form", encode_control(full_bucket()),
         R"({"name":"bucket","region":"eu-west-1","created":"2026-12-15T14:03:37.120Z",)"
         R"("settings":{"acl":[0,255],"versioning":[97,98]},"objects":{},"versions":{},)"
         R"("uploads":{}})"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.written, c.expected) << c.name;
}

TEST(S3Records, WritesTimesWithTheShortestExactFraction) {
    // The fraction has no digits, or three, six or nine, whichever is the fewest that loses
    // nothing: 120ms gives ".120" and not ".12", and 1us needs six digits.
    const std::pair<std::chrono::nanoseconds, std::string> cases[] = {
        {0ns, "2026-12-15T14:03:37Z"},           {120ms, "2026-12-15T14:03:37.120Z"},
        {1us, "2026-12-15T14:03:37.000001Z"},    {123456us, "2026-12-15T14:03:37.123456Z"},
        {1ns, "2026-12-15T14:03:37.000000001Z"},
    };
    for (const auto& [offset, text] : cases) {
        Object object = plain_object();
        object.modified = at + offset;
        std::string written = encode(object);
        // The closing quote is part of the search, so a time with extra digits does not match.
        EXPECT_NE(written.find("\"modified\":\"" + text + "\""), std::string::npos) << written;
        EXPECT_EQ(read_object(written), object) << text;
    }
}

TEST(S3Records, ReadsBackWhatItWrites) {
    Bucket bucket = full_bucket();
    std::string text = encode(bucket);
    Bucket read = read_bucket(text);
    // Equality also covers intents, sequences, receipts and the journal, which the JSON form
    // leaves out. It holds here because full_bucket() leaves them empty; filling them there would
    // break this line.
    EXPECT_EQ(read, bucket);
    EXPECT_EQ(encode(read), text);
    // Sealed records carry their own text; the versions keep their array order.
    EXPECT_EQ((*read.objects.find("a"))->encoded(), encode(full_object()));
    // Index 1 is the older version: the list is written newest first and must not be reordered.
    EXPECT_EQ((*read.versions.find("a"))[1]->sequence, 1u);
    EXPECT_EQ(read_upload(encode(upload_with_parts({10, 2}))), upload_with_parts({10, 2}));
    EXPECT_EQ(read_object(encode(full_object())), full_object());
}

TEST(S3Records, MissingMembersTakeTheirDefaults) {
    // Everything from `version_id` to `legal_hold` is left out, and the result still equals a
    // plain object. `headers` has no such default: a refusal case below leaves it out.
    Object read =
        read_object(R"({"blob":"b1","etag":"\"e\"","size":5,"modified":"2026-12-15T14:03:37Z",)"
                    R"("headers":{},"tags":[]})");
    EXPECT_EQ(read, plain_object());
    Bucket bucket =
        read_bucket(R"({"name":"b","region":"r","created":"2026-12-15T14:03:37Z","settings":{},)"
                    R"("objects":{}})");
    // `versions` and `uploads` may be absent, but `objects` may not, which is why the text above
    // still names it.
    EXPECT_TRUE(bucket.versions.empty());
    EXPECT_TRUE(bucket.uploads.empty());
    // Unlisted members are skipped whatever they hold; offsets convert to UTC; a key named
    // twice inside a map keeps its later value.
    Object extra = read_object(
        R"({"blob":"b1","future":{"x":[1,{"y":null}]},"etag":"\"e\"","size":5,)"
        R"("modified":"2026-12-15T16:03:37+02:00","headers":{"a":"1","a":"2"},"tags":[]})");
    // The time in the text, 16:03:37 at +02:00, is 14:03:37 UTC, so `modified` needs no change
    // here.
    Object expected = plain_object();
    expected.headers = {{"a", "2"}};
    EXPECT_EQ(extra, expected);
    // White space around the record is fine.
    EXPECT_EQ(read_object(" \n" + default_object_text + " \r\n\t"), plain_object());
    // The largest unsigned 64-bit size reads.
    std::string largest = default_object_text;
    // The 8 is the length of "size":5 with its quotes, so exactly that member is replaced.
    largest.replace(largest.find("\"size\":5"), 8, "\"size\":18446744073709551615");
    EXPECT_EQ(read_object(largest).size, std::numeric_limits<std::uint64_t>::max());
}

TEST(S3Records, MapKeysInAnyOrderAndTheLaterOfTwoWins) {
    Object other = plain_object();
    other.size = 7;
    // Three entries under two keys: "z" comes first and again last, with size 7 the second time.
    // Unlike a repeated member of a record, which is refused, a repeated key in a map is accepted.
    const std::string text =
        R"({"name":"b","region":"r","created":"2026-12-15T14:03:37Z","settings":{},"objects":{)"
        R"("z":)" +
        encode(plain_object()) + R"(,"a":)" + encode(plain_object()) + R"(,"z":)" + encode(other) +
        "}}";
    Bucket bucket = read_bucket(text);
    ASSERT_EQ(bucket.objects.size(), 2u);
    // Iteration follows key order, not the order in the text, where "z" came first.
    EXPECT_EQ(bucket.objects.begin()->first, "a");
    EXPECT_EQ((*bucket.objects.find("z"))->size, 7u);
    MultipartUpload upload = read_upload(
        R"({"id":"u","key":"k","initiated":"2026-12-15T14:03:37Z","headers":{},"tags":[],)"
        R"("parts":{"10":)" +
        encode(other) + R"(,"2":)" + encode(plain_object()) + "}}");
    ASSERT_EQ(upload.parts.size(), 2u);
    // The text lists "10" before "2", and so would a sort by text; the keys are numbers once read.
    EXPECT_EQ(upload.parts.begin()->first, 2);
}

// `default_object_text` with `from` replaced by `to`.
std::string object_with(const std::string& from, const std::string& to) {
    // `from` has to occur in the text, otherwise the replace throws std::out_of_range. Only its
    // first occurrence changes.
    std::string text = default_object_text;
    text.replace(text.find(from), from.size(), to);
    return text;
}

TEST(S3Records, RefusesWhatDoesNotRead) {
    const std::string upload_head =
        R"({"id":"u","key":"k","initiated":"2026-12-15T14:03:37Z","headers":{},"tags":[],)";
    // This head is 58 characters long. Adding "settings":{} with its closing brace makes 72, the
    // column at which the missing `objects` is reported.
    const std::string bucket_head = R"({"name":"b","region":"r","created":"2026-12-15T14:03:37Z",)";
    // Exactly one of the three readers is set in a case, and the other two are null. The helpers
    // below fill in the right one, so a case gives just its text and message.
    struct Case {
        std::string text;
        Object (*object)(std::string_view);
        MultipartUpload (*upload)(std::string_view);
        Bucket (*bucket)(std::string_view);
        std::string message;
    };
    auto object = [](std::string text, std::string message) {
        return Case{std::move(text), read_object, nullptr, nullptr, std::move(message)};
    };
    auto upload = [](std::string text, std::string message) {
        return Case{std::move(text), nullptr, read_upload, nullptr, std::move(message)};
    };
    auto bucket = [](std::string text, std::string message) {
        return Case{std::move(text), nullptr, nullptr, read_bucket, std::move(message)};
    };
    // Messages begin with the path to the bad value, such as tags[0][1] or parts.1.size, and end
    // with its place in the text. A size one above the 64-bit maximum is reported as a floating
    // point number. Part key "007" is refused here, although `parse_part_row_id` accepts it as a
    // row id.
    const Case cases[] = {
        object("{\n\"blob\":\"a\",\n\"blob\":\"b\"}", "duplicate field `blob` at line 3 column 7"),
        object(object_with("\"size\":5", "\"size\":-1"),
               "size: invalid value: integer `-1`, expected u64 at line 1 column 37"),
        object(object_with("\"size\":5", "\"size\":1.5"),
               "size: invalid type: floating point `1.5`, expected u64 at line 1 column 38"),
        object(object_with("\"size\":5", "\"size\":\"5\""),
               "size: invalid type: string \"5\", expected u64 at line 1 column 38"),
        object(object_with("\"size\":5", "\"size\":18446744073709551616"),
               "size: invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 "
               "column 55"),
        object(
            object_with("\"tags\":[]", "\"tags\":[[\"a\"]]"),
            "tags[0]: invalid length 1, expected a tag pair of key and value at line 1 column 97"),
        object(
            object_with("\"tags\":[]", "\"tags\":[[\"a\",\"b\",\"c\"]]"),
            "tags[0]: invalid length 3, expected a tag pair of key and value at line 1 column 105"),
        object(object_with("\"tags\":[]", "\"tags\":[[\"a\",1]]"),
               "tags[0][1]: invalid type: integer `1`, expected a string at line 1 column 98"),
        object(object_with("\"legal_hold\":false", "\"legal_hold\":null"),
               "legal_hold: invalid type: null, expected a boolean at line 1 column 206"),
        object(object_with("\"headers\":{},", ""), "missing field `headers` at line 1 column 195"),
        object(object_with("2026-12-15T14:03:37Z", "2026-12-15 14:03"),
               "modified: invalid RFC 3339 date-time \"2026-12-15 14:03\" at line 1 column 66"),
        object(default_object_text + "{}", "trailing characters at line 1 column 209"),
        object(default_object_text + "x", "trailing characters at line 1 column 209"),
        object("[\"b1\"]", "invalid type: sequence, expected struct Object at line 1 column 0"),
        object("", "EOF while parsing a value at line 1 column 0"),
        upload(upload_head + R"("parts":{"65536":{}}})",
               "parts.65536: invalid value: integer `65536`, expected u16 at line 1 column 95"),
        upload(upload_head + R"("parts":{"x":{}}})",
               "parts.x: invalid part number \"x\", expected u16 at line 1 column 91"),
        upload(upload_head + R"("parts":{"007":{}}})",
               "parts.007: invalid part number \"007\", expected u16 at line 1 column 93"),
        upload(upload_head + R"("parts":{"1":)" + object_with("\"size\":5", "\"size\":-5") + "}}",
               "parts.1.size: invalid value: integer `-5`, expected u64 at line 1 column 128"),
        bucket(bucket_head + R"("settings":{"a":[97,256]},"objects":{}})",
               "settings.a[1]: invalid value: integer `256`, expected u8 at line 1 column 81"),
        bucket(bucket_head + R"("settings":{},"objects":{"k":{"blob":"b"}}})",
               "objects.k: missing field `etag` at line 1 column 99"),
        bucket(bucket_head + R"("settings":{}})", "missing field `objects` at line 1 column 72"),
        bucket(bucket_head + R"("settings":{},"objects":{},"objects":{}})",
               "duplicate field `objects` at line 1 column 95"),
    };
    for (const auto& c : cases) {
        try {
            if (c.object) c.object(c.text);
            if (c.upload) c.upload(c.text);
            if (c.bucket) c.bucket(c.text);
            // Reached only when the reader returned without throwing, which is itself the failure.
            ADD_FAILURE() << "read: " << c.text;
        } catch (const UnreadableRecord& error) {
            EXPECT_EQ(error.what(), c.message) << c.text;
        }
    }
}

TEST(S3Records, LengthsFollowTheWholeEncoding) {
    Bucket bucket = full_bucket();
    // All three maps hold entries here, so the sum of entry lengths is reduced by three: each
    // map's last entry has no comma after it.
    EXPECT_EQ(encoded_length(bucket), encode(bucket).size());
    Bucket only_objects;
    only_objects.objects.insert_or_assign("\x01", seal(plain_object()));
    EXPECT_EQ(encoded_length(only_objects), encode(only_objects).size());
    Bucket empty;
    EXPECT_EQ(encoded_length(empty), encode(empty).size());
    // With no entries there is nothing to add and no comma to take off, so the whole form and the
    // control form have the same length.
    EXPECT_EQ(encoded_length(empty), encode_control(empty).size());
}

TEST(S3Records, CopiesNeverShareAChange) {
    const Bucket original = full_bucket();
    Bucket copy = original;
    // The first star reaches the shared pointer, the second the sealed record. Assigning to a
    // plain Object copies out an editable value without the sealed text, so the record that both
    // buckets share is not touched.
    Object changed = **copy.objects.find("a");
    changed.size = 99;
    // The change takes effect by putting a newly sealed record under the key; the original bucket
    // still points to the old one.
    copy.objects.insert_or_assign("a", seal(changed));
    copy.uploads.erase("u1");
    copy.settings.erase("acl");
    EXPECT_EQ((*original.objects.find("a"))->size, 5u);
    EXPECT_TRUE(original.uploads.contains("u1"));
    // The freshly built bucket shares no pointers with `original`, so this compares the nested
    // records by value.
    EXPECT_EQ(original, full_bucket());
    EXPECT_NE(copy, original);
}

TEST(S3Records, PartRowIds) {
    EXPECT_EQ(part_row_id(7), "00007");
    EXPECT_EQ(part_row_id(10000), "10000");
    EXPECT_EQ(part_row_id(65535), "65535");
    // An empty pair of braces stands for no result. A lone "+" is empty once the sign is removed,
    // " 7" fails because white space is not skipped, and "0x7" stops after its zero. The long run
    // of zeros shows that the value is limited, not the length of the id.
    const std::pair<std::string_view, std::optional<std::uint16_t>> cases[] = {
        {"00007", 7}, {"007", 7},       {"7", 7},      {"+7", 7},
        {"0", 0},     {"65535", 65535}, {"65536", {}}, {"-1", {}},
        {"", {}},     {"+", {}},        {"++7", {}},   {"+-7", {}},
        {" 7", {}},   {"7 ", {}},       {"0x7", {}},   {"000000000000000000007", 7},
    };
    for (const auto& [id, number] : cases) EXPECT_EQ(parse_part_row_id(id), number) << id;
}

TEST(S3Records, ResponseShowsTheStoredHeadersClientsMaySee) {
    Object object = plain_object();
    object.etag = "\"abc\"";
    // Chosen to hit each rule: an ordinary header, one with the x-quoravin- prefix, the same
    // prefix in other letters, a name the reply also sets itself, and the content type.
    object.headers = {{"x-amz-meta-a", "1"},
                      {"x-quoravin-encryption-size", "9"},
                      {"X-Quoravin-shown", "case differs"},
                      {"etag", "stored"},
                      {"content-type", "text/plain"}};
    AwsResponse reply = object.response(Body("hello"), 206);
    EXPECT_EQ(reply.status, 206);
    EXPECT_EQ(reply.content_type, "text/plain");
    EXPECT_EQ(reply.body.view(), "hello");
    // The reply's own headers come first, then the stored ones in byte order, capitals before
    // small letters. The prefix is matched with case, so only the lower-case x-quoravin- header is
    // held back. The stored `etag` is added beside the record's own, and the content type moves to
    // its own field.
    const request::Pairs expected = {
        {"etag", "\"abc\""},        {"last-modified", "Tue, 15 Dec 2026 14:03:37 GMT"},
        {"accept-ranges", "bytes"}, {"X-Quoravin-shown", "case differs"},
        {"etag", "stored"},         {"x-amz-meta-a", "1"}};
    EXPECT_EQ(reply.headers, expected);

    Object locked = plain_object();
    locked.retention_mode = "COMPLIANCE";
    // The retain-until header ends in +00:00, where the JSON form writes Z; the fraction follows
    // the same rule of three digits for 120ms.
    const std::pair<std::chrono::nanoseconds, std::string> cases[] = {
        {0ns, "2026-12-15T14:03:37+00:00"}, {120ms, "2026-12-15T14:03:37.120+00:00"}};
    for (const auto& [offset, text] : cases) {
        locked.retain_until = at + offset;
        AwsResponse locked_reply = locked.response(Body(), 200);
        // No content type is stored on this object, so the reply falls back to this one.
        EXPECT_EQ(locked_reply.content_type, "binary/octet-stream");
        EXPECT_EQ(locked_reply.header("x-amz-object-lock-mode"), "COMPLIANCE");
        EXPECT_EQ(locked_reply.header("x-amz-object-lock-retain-until-date"), text);
        // Without a legal hold the header is left out altogether, not sent with an "off" value.
        EXPECT_EQ(locked_reply.header("x-amz-object-lock-legal-hold"), std::nullopt);
    }
    locked.legal_hold = true;
    EXPECT_EQ(locked.response(Body(), 200).header("x-amz-object-lock-legal-hold"), "ON");
}

TEST(S3Records, SealingAfterAPreviousBucketKeepsItsControlFormOnlyWhenItHolds) {
    const auto previous = seal(full_bucket());
    auto next = full_bucket();
    // Adding an object leaves name, region, creation time and settings alone, which is the case
    // where the previous text may be taken over.
    next.objects.insert_or_assign("new", seal(plain_object()));
    const auto same_settings = seal(next, previous.get());
    // Compared with a fresh encoding, so the check holds whether the text was reused or written
    // again.
    EXPECT_EQ(same_settings->encoded(), encode_control(next));
    // Only the text may come from the previous bucket; the objects have to be those of `next`.
    EXPECT_TRUE(same_settings->objects.contains("new"));
    // Each change touches one member that the control form contains, with settings both altered
    // and reduced. Taking the previous text after any of them would leave the sealed bucket with
    // stale text.
    for (auto change : std::vector<std::function<void(Bucket&)>>{
             [](Bucket& b) { b.settings["acl"] = "x"; },
             [](Bucket& b) { b.settings.erase("acl"); },
             [](Bucket& b) { b.region = "us-east-1"; },
             [](Bucket& b) { b.name = "other"; },
             [](Bucket& b) { b.created += std::chrono::seconds(1); },
         }) {
        // Starts from a new bucket on every round, so the changes do not pile up and each one is
        // tested alone.
        auto changed = full_bucket();
        change(changed);
        EXPECT_EQ(seal(changed, previous.get())->encoded(), encode_control(changed));
    }
    // With no previous bucket the call has to behave like plain sealing.
    EXPECT_EQ(seal(next, nullptr)->encoded(), encode_control(next));
}

}  // namespace
}  // namespace quoravin::models::s3
