/*
 * Checks Object Lock at three levels: the XML documents as parsed, the functions of protection.hpp
 * on records built by hand, and the retention rules through a whole S3 service. Tables of cases
 * drive the rule checks, and `outcome` turns a step into one string, so that an acceptance and a
 * refusal's code, status and message are compared alike. The service tests build a LockFixture,
 * whose manual clock can move wall time apart from monotonic time and whose store and catalog
 * survive a reopening of the service.
 */
#include "services/s3/protection/protection.hpp"

#include <gtest/gtest.h>

#include "models/xml_reader.hpp"
#include "services/s3/bucket_settings.hpp"
#include "services/s3/object_versions.hpp"
#include "services/s3/protection/documents.hpp"
#include "services/s3/protection/locks.hpp"
#include "services/s3/s3.hpp"
#include "services/s3/state.hpp"
#include "test_support/s3_fakes.hpp"
#include "test_support/s3_outcome.hpp"

namespace quoravin::services::s3::protection {
namespace {

using models::date_time::Instant;
using models::date_time::parse_rfc3339;
using models::s3::Object;
using namespace std::chrono_literals;

// The parse result is dereferenced unchecked, so the text has to be a readable RFC 3339 time with
// an offset; a bare date will not do.
Instant at(std::string_view text) { return *parse_rfc3339(text); }

// Gives "passed" when the step returns and "code status message" when it throws a service error.
std::string outcome(const std::function<void()>& step) { return testing::outcome(step); }

// Compared as a whole with what `outcome` gives, so a change of the code, the status or the
// wording fails the tests that use it.
constexpr const char* kInvalid =
    "InvalidRequest 400 Invalid Object Lock configuration or retention";

// Inserts `rule` as raw markup after the enabled flag, which lets the table pass repeated or
// foreign elements as well as none.
std::string configuration(std::string_view rule) {
    // A literal and a string_view have no common operator+, hence the conversion to std::string in
    // the middle.
    return "<ObjectLockConfiguration><ObjectLockEnabled>Enabled</ObjectLockEnabled>" +
           std::string(rule) + "</ObjectLockConfiguration>";
}

std::string rule(std::string_view inner) {
    return "<Rule><DefaultRetention>" + std::string(inner) + "</DefaultRetention></Rule>";
}

// The bounds are tested from both sides: 36500 days and 100 years pass, while 36501, 101 and 0 are
// refused. A leading plus sign is accepted, a leading space or a fraction is not. A rule needs a
// mode in capitals and exactly one of Days and Years, before or after the mode; an enabled
// configuration without a rule is complete. Namespace prefixes do not matter, but trailing space
// in "Enabled " does.
TEST(ObjectLockDocuments, ConfigurationTable) {
    const struct {
        std::string document;
        bool accepted;
    } cases[] = {
        {configuration(""), true},
        {configuration(rule("<Mode>GOVERNANCE</Mode><Days>36500</Days>")), true},
        {configuration(rule("<Mode>COMPLIANCE</Mode><Days>+30</Days>")), true},
        {configuration(rule("<Years>100</Years><Mode>COMPLIANCE</Mode>")), true},
        {"<x:ObjectLockConfiguration xmlns:x=\"urn:a\"><x:ObjectLockEnabled>Enabled"
         "</x:ObjectLockEnabled></x:ObjectLockConfiguration>",
         true},
        {configuration(rule("<Mode>GOVERNANCE</Mode><Days>0</Days>")), false},
        {configuration(rule("<Mode>GOVERNANCE</Mode><Days>36501</Days>")), false},
        {configuration(rule("<Mode>GOVERNANCE</Mode><Years>101</Years>")), false},
        {configuration(rule("<Mode>GOVERNANCE</Mode><Days>-1</Days>")), false},
        {configuration(rule("<Mode>GOVERNANCE</Mode><Days> 30</Days>")), false},
        {configuration(rule("<Mode>GOVERNANCE</Mode><Days>30.5</Days>")), false},
        {configuration(rule("<Mode>GOVERNANCE</Mode><Days>1</Days><Years>1</Years>")), false},
        {configuration(rule("<Mode>GOVERNANCE</Mode>")), false},
        {configuration(rule("<Mode>governance</Mode><Days>1</Days>")), false},
        {configuration("<Rule></Rule>"), false},
        {configuration(rule("<Mode>GOVERNANCE</Mode><Days>1</Days>") +
                       rule("<Mode>GOVERNANCE</Mode><Days>1</Days>")),
         false},
        {"<ObjectLockConfiguration><ObjectLockEnabled>Enabled </ObjectLockEnabled>"
         "</ObjectLockConfiguration>",
         false},
        {"<ObjectLockConfiguration/>", false},
        {configuration("<Other/>"), false},
    };
    for (const auto& [document, accepted] : cases) {
        const auto parsed = models::xml_reader::read(document);
        // The documents are well-formed XML even where they are refused, so a refusal comes from
        // validate_configuration and not from the reader. The assertion also guards the
        // dereference below.
        ASSERT_TRUE(parsed) << document;
        EXPECT_EQ(outcome([&] { validate_configuration(*parsed); }),
                  accepted ? "passed" : kInvalid)
            << document;
    }
}

// Retention and legal hold share the configuration's refusal, so kInvalid serves for them too.
TEST(ObjectLockDocuments, RetentionAndHold) {
    const auto retention = [](std::string_view text) {
        // The reader's result is dereferenced unchecked: the bad inputs below may break the
        // document's rules but not XML itself.
        return parse_retention(*models::xml_reader::read(text));
    };
    // An empty Retention element is a valid document that states no retention, unlike one with a
    // mode and no date, which is refused below.
    EXPECT_EQ(retention("<Retention/>"), std::nullopt);
    // The offset is applied and the fraction kept: 02:00:00.5 at +02:00 is 00:00:00.5 UTC.
    const auto read = retention(
        "<Retention><Mode>COMPLIANCE</Mode>"
        "<RetainUntilDate>2030-01-01T02:00:00.5+02:00</RetainUntilDate></Retention>");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->mode, "COMPLIANCE");
    EXPECT_EQ(read->until, at("2030-01-01T00:00:00.5Z"));
    // In turn: no date, a mode in lower case, a date without a time, and the wrong root element.
    for (const char* bad : {"<Retention><Mode>GOVERNANCE</Mode></Retention>",
                            "<Retention><Mode>governance</Mode><RetainUntilDate>"
                            "2030-01-01T00:00:00Z</RetainUntilDate></Retention>",
                            "<Retention><Mode>GOVERNANCE</Mode><RetainUntilDate>2030-01-01"
                            "</RetainUntilDate></Retention>",
                            "<Other/>"}) {
        EXPECT_EQ(outcome([&] { retention(bad); }), kInvalid) << bad;
    }
    const auto hold = [](std::string_view text) {
        return parse_hold(*models::xml_reader::read(text));
    };
    // ON reads as true and OFF as false, whatever the namespace prefix.
    EXPECT_TRUE(hold("<LegalHold><Status>ON</Status></LegalHold>"));
    EXPECT_FALSE(hold("<a:LegalHold xmlns:a=\"urn:x\"><a:Status>OFF</a:Status></a:LegalHold>"));
    // Status has to appear exactly once, in capitals and with no sibling, so even two equal values
    // are refused.
    for (const char* bad : {"<LegalHold><Status>on</Status></LegalHold>",
                            "<LegalHold><Status>ON</Status><Status>ON</Status></LegalHold>",
                            "<LegalHold><Status>ON</Status><Extra/></LegalHold>",
                            "<LegalHold/>"}) {
        EXPECT_EQ(outcome([&] { hold(bad); }), kInvalid) << bad;
    }
}

// A bucket record made without a service, holding just a name and the Object Lock setting. An
// empty `rule_text` gives a bucket with the lock enabled but no default retention.
models::s3::Bucket locked(std::string_view rule_text) {
    models::s3::Bucket bucket;
    bucket.name = "b";
    bucket.settings[kObjectLockSetting] = configuration(rule_text);
    return bucket;
}

// The second row adds a year to 29 February 2024 and is clamped to 28 February 2025. In the third,
// the headers win over the default although their mode is weaker and their date earlier: midnight
// on 1 March at +01:00 is 23:00 UTC on 29 February. A legal hold header adds the hold and leaves
// the default in force, and a mode without a date sets no retention.
TEST(ObjectLockPublication, DefaultRetentionAndHeaders) {
    const struct {
        const char* rule;
        // Becomes the version's modified time, from which the default period is counted while the
        // bucket has no checkpoint.
        const char* written;
        models::s3::Headers headers;
        std::optional<std::string> mode;
        std::optional<Instant> until;
        bool hold;
    } cases[] = {
        {"<Rule><DefaultRetention><Mode>GOVERNANCE</Mode><Days>1</Days></DefaultRetention></Rule>",
         "2024-03-10T10:00:00Z",
         {},
         "GOVERNANCE",
         at("2024-03-11T10:00:00Z"),
         false},
        {"<Rule><DefaultRetention><Mode>COMPLIANCE</Mode><Years>1</Years></DefaultRetention></"
         "Rule>",
         "2024-02-29T08:30:00Z",
         {},
         "COMPLIANCE",
         at("2025-02-28T08:30:00Z"),
         false},
        {"<Rule><DefaultRetention><Mode>COMPLIANCE</Mode><Years>1</Years></DefaultRetention></"
         "Rule>",
         "2024-02-29T08:30:00Z",
         {{"x-amz-object-lock-mode", "GOVERNANCE"},
          {"x-amz-object-lock-retain-until-date", "2024-03-01T00:00:00+01:00"}},
         "GOVERNANCE", at("2024-02-29T23:00:00Z"), false},
        {"<Rule><DefaultRetention><Mode>GOVERNANCE</Mode><Days>2</Days></DefaultRetention></Rule>",
         "2024-01-01T00:00:00Z", {{"x-amz-object-lock-legal-hold", "ON"}}, "GOVERNANCE",
         at("2024-01-03T00:00:00Z"), true},
        {"", "2024-01-01T00:00:00Z", {{"x-amz-object-lock-mode", "GOVERNANCE"}}, std::nullopt,
         std::nullopt, false},
    };
    for (const auto& test : cases) {
        const auto bucket = locked(test.rule);
        Object version;
        version.modified = at(test.written);
        version.headers = test.headers;
        // An unrelated header in every row shows that just the Object Lock headers are taken out.
        version.headers["x-amz-meta-kept"] = "1";
        apply_default(bucket, version);
        EXPECT_EQ(version.retention_mode, test.mode) << test.rule;
        EXPECT_EQ(version.retain_until, test.until) << test.rule;
        EXPECT_EQ(version.legal_hold, test.hold) << test.rule;
        // This holds for the last row too: its lone mode header has no effect, yet is removed.
        EXPECT_EQ(version.headers, (models::s3::Headers{{"x-amz-meta-kept", "1"}}));
    }
    // The base is the lock clock's checkpoint when that is later than the write.
    auto bucket = locked(
        "<Rule><DefaultRetention><Mode>GOVERNANCE</Mode><Days>1</Days></DefaultRetention></Rule>");
    checkpoint(bucket, at("2024-05-01T12:00:00Z"));
    EXPECT_EQ(bucket.settings.at(kLockClockSetting), "2024-05-01T12:00:00+00:00");
    Object version;
    // Written an hour before the checkpoint. Counted from the write, one day would end at 11:00 on
    // 2 May; counted from the checkpoint it ends at 12:00.
    version.modified = at("2024-05-01T11:00:00Z");
    apply_default(bucket, version);
    EXPECT_EQ(version.retain_until, at("2024-05-02T12:00:00Z"));
}

// A retain-until date has to lie after `now` and at most 100 calendar years ahead: exactly `now`
// is refused, the same moment in 2130 passes and one second more is refused. Mode and date are
// valid only together. An unknown Object Lock header is refused as invalid even on the plain
// bucket, ahead of the answer that the lock is not enabled.
TEST(ObjectLockUploads, ValidationTable) {
    const auto now = at("2030-06-01T00:00:00Z");
    models::s3::Bucket plain;
    const auto lock = locked("");
    const struct {
        const models::s3::Bucket* bucket;
        models::s3::Headers headers;
        std::string expected;
    } cases[] = {
        {&plain, {}, "passed"},
        {&plain, {{"x-amz-object-lock-legal-hold", "ON"}},
         "InvalidRequest 400 Bucket Object Lock is not enabled"},
        {&plain, {{"x-amz-object-lock-foo", "1"}}, kInvalid},
        {&lock, {{"x-amz-object-lock-legal-hold", "OFF"}}, "passed"},
        {&lock, {{"x-amz-object-lock-legal-hold", "on"}}, kInvalid},
        {&lock, {{"x-amz-object-lock-mode", "GOVERNANCE"}}, kInvalid},
        {&lock, {{"x-amz-object-lock-retain-until-date", "2031-01-01T00:00:00Z"}}, kInvalid},
        {&lock,
         {{"x-amz-object-lock-mode", "GOVERNANCE"},
          {"x-amz-object-lock-retain-until-date", "2030-06-01T00:00:00Z"}},
         kInvalid},
        {&lock,
         {{"x-amz-object-lock-mode", "COMPLIANCE"},
          {"x-amz-object-lock-retain-until-date", "2130-06-01T00:00:00Z"}},
         "passed"},
        {&lock,
         {{"x-amz-object-lock-mode", "COMPLIANCE"},
          {"x-amz-object-lock-retain-until-date", "2130-06-01T00:00:01Z"}},
         kInvalid},
        {&lock,
         {{"x-amz-object-lock-mode", "Governance"},
          {"x-amz-object-lock-retain-until-date", "2031-01-01T00:00:00Z"}},
         kInvalid},
    };
    for (const auto& [bucket, headers, expected] : cases) {
        EXPECT_EQ(outcome([&] { validate_upload(*bucket, headers, now); }), expected)
            << (headers.empty() ? "" : headers.begin()->first);
    }
    // A stored configuration that cannot be read refuses even an upload without lock headers,
    // which a bucket with no configuration accepts.
    models::s3::Bucket broken;
    broken.settings[kObjectLockSetting] = "<not xml";
    EXPECT_EQ(outcome([&] { validate_upload(broken, {}, now); }), kInvalid);
}

// Retention ends at its date, so a version retained until exactly `now` can be deleted. A date
// without a mode is treated like governance and yields to the bypass. A legal hold yields to
// nothing, neither the bypass nor an expired retention.
TEST(ObjectLockDeletion, GuardTable) {
    const auto now = at("2030-01-01T00:00:00Z");
    const struct {
        std::optional<std::string> mode;
        std::optional<Instant> until;
        bool hold;
        bool bypass;
        bool allowed;
    } cases[] = {
        {std::nullopt, std::nullopt, false, false, true},
        {"GOVERNANCE", now + 1s, false, false, false},
        {"GOVERNANCE", now + 1s, false, true, true},
        {"GOVERNANCE", now, false, false, true},
        {"COMPLIANCE", now + 1s, false, true, false},
        {"COMPLIANCE", now - 1s, false, false, true},
        {std::nullopt, now + 1s, false, false, false},
        {std::nullopt, now + 1s, false, true, true},
        {std::nullopt, std::nullopt, true, true, false},
        {"COMPLIANCE", now - 1s, true, true, false},
    };
    for (const auto& test : cases) {
        Object version;
        version.retention_mode = test.mode;
        version.retain_until = test.until;
        version.legal_hold = test.hold;
        EXPECT_EQ(outcome([&] { deletable(version, now, test.bypass); }),
                  test.allowed ? "passed" : "AccessDenied 403 Access Denied")
            << test.mode.value_or("-") << " hold " << test.hold << " bypass " << test.bypass;
    }
}

// An S3 service on a manual clock with one Object Lock bucket "locked" holding the version "k".
struct LockFixture {
    // The clock, store and catalog have to exist before open() hands them to the service. The
    // version "k" starts without retention, since neither the new bucket's configuration nor the
    // upload asks for one.
    LockFixture(std::string_view start = "2030-01-01T00:00:00Z")
        : clock(std::make_shared<clock::ManualClock>(at(start))),
          store(std::make_shared<testing::TestObjects>(false)),
          catalog(std::make_shared<testing::MemoryCatalog>()) {
        open();
        // The last argument enables Object Lock; the bucket "plain" further down leaves it out and
        // is refused.
        s3->bucket_settings().create_bucket_with_acl("locked", "us-east-1", std::nullopt, true);
        s3->objects().put_object("locked", "k", "body", {}, {});
    }
    // Called again, this acts as a restart: the new service has no clock anchors in memory and
    // finds the bucket through the same catalog. It is built before the assignment destroys the
    // old one.
    void open() {
        s3 = S3::persistent(store, catalog, std::make_shared<ids::RandomIds>(), clock);
    }
    // Reads the current version anew on each call, so a result taken before a change can be
    // compared with one taken after it.
    models::s3::ObjectPtr version() { return s3->objects().metadata("locked", "k", std::nullopt); }

    std::shared_ptr<clock::ManualClock> clock;
    std::shared_ptr<testing::TestObjects> store;
    std::shared_ptr<testing::MemoryCatalog> catalog;
    std::unique_ptr<S3> s3;
};

// The reading is the smaller of the wall time and the anchor plus the monotonic time elapsed since
// it was set.
TEST(ObjectLockClock, FollowsTheMonotonicClockAndTheCheckpoint) {
    LockFixture f;
    const auto start = at("2030-01-01T00:00:00Z");
    // Fetches the record on each call, because a commit publishes a new one with a newer
    // checkpoint.
    const auto bucket = [&] { return *f.s3->bucket("locked"); };
    EXPECT_EQ(f.s3->state().retention_now(bucket()), start);
    // The wall clock a day forward: the reading moves at the monotonic rate only.
    f.clock->set(start + 24h);
    // `advance` moves both clocks, `set` the wall clock alone. The wall now reads start + 25h, but
    // one monotonic hour has passed, so the reading is start + 1h.
    f.clock->advance(1h);
    EXPECT_EQ(f.s3->state().retention_now(bucket()), start + 1h);
    // Set back: the reading follows the wall clock down.
    f.clock->set(start + 30min);
    EXPECT_EQ(f.s3->state().retention_now(bucket()), start + 30min);
    // A commit checkpoints the reading; after a restart the clock resumes from it, however late
    // the wall clock reads.
    f.clock->set(start + 24h + 1h);
    // With the wall clock ahead again, the reading is back at start + 1h, and this commit records
    // that instead of the wall's start + 25h.
    f.s3->objects().put_object("locked", "other", "x", {}, {});
    EXPECT_EQ(protection::checkpointed(bucket()), start + 1h);
    f.clock->set(start + 72h);
    f.open();
    EXPECT_EQ(f.s3->state().retention_now(bucket()), start + 1h);
    // The new anchor holds the checkpoint's start + 1h, so ten monotonic minutes are added to
    // that, not to the wall time of start + 72h.
    f.clock->advance(10min);
    EXPECT_EQ(f.s3->state().retention_now(bucket()), start + 1h + 10min);
}

// An unexpired governance retention can be extended or turned into compliance freely, but
// shortened or cleared only with the bypass. An unexpired compliance retention can be neither
// shortened, cleared nor weakened, bypass or not. Once expired, it restricts nothing: after 49h
// the retention until 48h gives way to one until 50h. The last row's 36600 days exceed the 100
// years from 2030, which are 36524 days.
TEST(ObjectLockVersions, RetentionChangesUnderTheRules) {
    const auto start = at("2030-01-01T00:00:00Z");
    const struct {
        const char* label;
        std::optional<Retention> first;
        std::optional<Retention> second;  // none: clear the retention
        bool bypass;
        std::chrono::hours later;  // the clock moved before the second change
        std::string expected;
    } cases[] = {
        {"governance extended", Retention{"GOVERNANCE", start + 48h},
         Retention{"GOVERNANCE", start + 72h}, false, 0h, "passed"},
        {"governance to compliance", Retention{"GOVERNANCE", start + 48h},
         Retention{"COMPLIANCE", start + 48h}, false, 0h, "passed"},
        {"governance shortened", Retention{"GOVERNANCE", start + 48h},
         Retention{"GOVERNANCE", start + 24h}, false, 0h, "AccessDenied 403 Access Denied"},
        {"governance shortened with bypass", Retention{"GOVERNANCE", start + 48h},
         Retention{"GOVERNANCE", start + 24h}, true, 0h, "passed"},
        {"governance cleared", Retention{"GOVERNANCE", start + 48h}, std::nullopt, false, 0h,
         "AccessDenied 403 Access Denied"},
        {"governance cleared with bypass", Retention{"GOVERNANCE", start + 48h}, std::nullopt,
         true, 0h, "passed"},
        {"compliance kept", Retention{"COMPLIANCE", start + 48h},
         Retention{"COMPLIANCE", start + 48h}, false, 0h, "passed"},
        {"compliance shortened", Retention{"COMPLIANCE", start + 48h},
         Retention{"COMPLIANCE", start + 24h}, true, 0h, "AccessDenied 403 Access Denied"},
        {"compliance to governance", Retention{"COMPLIANCE", start + 48h},
         Retention{"GOVERNANCE", start + 72h}, true, 0h, "AccessDenied 403 Access Denied"},
        {"compliance cleared", Retention{"COMPLIANCE", start + 48h}, std::nullopt, true, 0h,
         "AccessDenied 403 Access Denied"},
        {"compliance expired, shortened", Retention{"COMPLIANCE", start + 48h},
         Retention{"GOVERNANCE", start + 50h}, false, 49h, "passed"},
        {"compliance expired, cleared", Retention{"COMPLIANCE", start + 48h}, std::nullopt, false,
         49h, "passed"},
        {"date not in the future", std::nullopt, Retention{"GOVERNANCE", start}, false, 0h,
         kInvalid},
        {"date past 100 years", std::nullopt, Retention{"GOVERNANCE", start + 24h * 36600}, false,
         0h, kInvalid},
    };
    for (const auto& test : cases) {
        // A fresh service for each row, since the retention set and the clock moved would
        // otherwise carry over.
        LockFixture f;
        if (test.first) {
            // The empty third argument selects the current version; the fourth carries the
            // retention and the fifth the legal hold.
            f.s3->locks().set_protection("locked", "k", std::nullopt, test.first, std::nullopt,
                                         false);
        }
        // Moving the wall clock alone would not expire a retention, as the lock clock also waits
        // for monotonic time.
        f.clock->advance(test.later);
        const auto before = f.version();
        const auto result = outcome([&] {
            if (test.second) {
                f.s3->locks().set_protection("locked", "k", std::nullopt, test.second, std::nullopt,
                                             test.bypass);
            } else {
                f.s3->locks().clear_retention("locked", "k", std::nullopt, test.bypass);
            }
        });
        EXPECT_EQ(result, test.expected) << test.label;
        const auto after = f.version();
        if (result != "passed") {
            // Compares the two ObjectPtr values, not selected fields.
            EXPECT_EQ(after, before) << test.label;
        } else {
            EXPECT_EQ(after->retention_mode,
                      test.second ? std::optional(test.second->mode) : std::nullopt)
                << test.label;
            EXPECT_EQ(after->retain_until,
                      test.second ? std::optional(test.second->until) : std::nullopt)
                << test.label;
        }
    }
}

TEST(ObjectLockVersions, LegalHoldAndRefusals) {
    LockFixture f;
    f.s3->locks().set_protection("locked", "k", std::nullopt, std::nullopt, true, false);
    EXPECT_TRUE(f.version()->legal_hold);
    // The id is needed because deletion without one adds a delete marker, while naming a version
    // removes it for good, which the hold must prevent.
    const auto id = f.version()->version_id;
    EXPECT_EQ(outcome([&] {
                  f.s3->objects().delete_version_checked("locked", "k", id, true, std::nullopt);
              }),
              "AccessDenied 403 Access Denied");
    // Releases the hold; the deletion that follows then puts a delete marker on top of the
    // version.
    f.s3->locks().set_protection("locked", "k", std::nullopt, std::nullopt, false, false);
    f.s3->objects().delete_object("locked", "k", std::nullopt);
    EXPECT_EQ(outcome([&] { f.s3->locks().clear_retention("locked", "k", std::nullopt, false); }),
              "NoSuchKey 404 The specified key does not exist");
    // The newest version comes first, so front() is the marker. Without an id the key counts as
    // missing (404); with the marker's own id the refusal is 405.
    const auto marker = f.s3->bucket("locked")->versions.find("k")->front()->version_id;
    EXPECT_EQ(outcome([&] { f.s3->locks().clear_retention("locked", "k", marker, false); }),
              "MethodNotAllowed 405 The specified version is a delete marker");
    f.s3->bucket_settings().create_bucket_with_acl("plain", "us-east-1", std::nullopt);
    f.s3->objects().put_object("plain", "k", "x", {}, {});
    EXPECT_EQ(outcome([&] {
                  f.s3->locks().set_protection("plain", "k", std::nullopt, std::nullopt, true,
                                               false);
              }),
              "InvalidRequest 400 Bucket Object Lock is not enabled");
}

}  // namespace
}  // namespace quoravin::services::s3::protection
