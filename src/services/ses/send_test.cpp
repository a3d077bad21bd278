/*
 * Exercises the Ses service through its named operations and compares the answers, the catalog
 * state and the files in the mailbox directory. A shared fixture owns the service and the paths,
 * and it can drop the service and start another on the same store, log and mail directory, so a
 * test can see what a restart keeps. Time comes from a clock the tests move by hand, and storage
 * faults are planted just before the call that should meet them. The order inside a test matters:
 * state, files and clock carry over from one step to the next, and the counts expected later
 * include what earlier steps sent. The last test needs no service and opens a mailbox directly on
 * prepared paths.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "clients/catalog/change_log.hpp"
#include "models/base64.hpp"
#include "services/ses/constants.hpp"
#include "services/ses/decoded_test.hpp"
#include "services/ses/mailbox.hpp"
#include "services/ses/ses.hpp"
#include "test_support/failing_log_files.hpp"
#include "test_support/logged_storage.hpp"
#include "test_support/memory_snapshot_store.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::services::ses {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Reads the file as binary so that bytes such as CRLF reach the comparisons unchanged. A file that
// can't be opened gives an empty string and no error.
std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

json recipients(std::size_t count, const std::string& prefix = "r") {
    auto out = json::array();
    for (std::size_t i = 0; i < count; ++i)
        out.push_back(prefix + std::to_string(i) + "@example.net");
    return out;
}

// Builds the smallest request the tests expect to be accepted; they then break or extend one
// member at a time. Its Source is the address that SetUp verifies, so changing either one alone
// makes the sends fail at the identity check.
json simple_send(json to = {"r@example.net"}) {
    return {
        {"Source", "a@example.test"},
        {"Destination", {{"ToAddresses", std::move(to)}}},
        {"Message", {{"Subject", {{"Data", "hi"}}}, {"Body", {{"Text", {{"Data", "hello"}}}}}}}};
}

std::string raw_data(const std::string& mime) { return models::base64::encode(mime); }

// Hands out the same identifier twice before moving on.
class RepeatingSendIds final : public ids::IdSource {
  public:
    std::string resource_id(std::string_view prefix) const override {
        return std::string(prefix) + "-1";
    }
    // Integer division makes the pairs: calls 0 and 1 give a last digit of 0, calls 2 and 3 give
    // 1. Eleven zeros and one digit fill the final group of twelve, which holds for the first 20
    // calls; after that the group grows too long.
    std::string uuid() const override {
        const auto n = next_++;
        return "00000000-0000-4000-8000-" + std::string(11, '0') + std::to_string(n / 2);
    }

  private:
    // Mutable because uuid() is const in the interface yet has to advance the counter.
    mutable std::atomic<int> next_{0};
};

// The base class supplies the temporary directory, the store, the clock and the log files. It is
// constructed before the members below, so their initializers can already use the directory's
// path.
class SendWorld : public ::testing::Test, protected test_support::LoggedStorage {
  protected:
    std::shared_ptr<ids::SequentialIds> ids = std::make_shared<ids::SequentialIds>();
    // The source the service draws from, kept apart from the one the mailbox gets. A test can
    // replace this handle and call open() to control message identifiers while the mailbox goes on
    // with ids. It must stay declared after ids, which initializes it.
    ids::IdSourceHandle message_ids = ids;
    std::unique_ptr<Ses> ses;
    fs::path mail = directory.path() / "data" / "mail";
    fs::path log_directory = directory.path() / "log";

    // The verified sender goes into the log, so it is still there after a plain open(). A test
    // that switches to a new store and log has to verify it again before sending.
    void SetUp() override {
        open();
        run("VerifyEmailIdentity", {{"EmailAddress", "a@example.test"}});
    }
    void TearDown() override {
        // A test may leave the pointer empty on purpose, so the check is needed.
        if (ses) ses->stop();
    }

    // Acts as a restart: nothing in memory survives, and what the new service knows comes from the
    // store, the log and the mail directory. May throw when the start-up export refuses a file;
    // the pointer then holds a service that did not start.
    void open() {
        if (ses) ses->stop();
        // The old service has to be gone before the log directory is opened again, or two services
        // would share one log.
        ses.reset();
        auto log = change_log("ses", "123456789012/ses", log_directory);
        ses = std::make_unique<Ses>("123456789012", message_ids, clock, "123456789012/ses");
        // The mailbox is attached before start(), because starting already exports kept messages
        // into it.
        ses->with_verification(true).with_mailbox(Mailbox::open(mail, ids));
        ses->start(store, log);
    }

    // Opens on a stored catalog whose us-east-1 keeps `messages` alone, with a log of its own.
    void open_seeded(json messages, const std::string& log_name) {
        // Starts from the document of an empty region and replaces its messages alone, so the
        // other members keep the shape the service expects. The new log name keeps changes from
        // the previous log, SetUp's verified identity among them, out of the seeded catalog.
        auto region = region_document(RegionState{});
        region["messages"] = std::move(messages);
        store = std::make_shared<clients::catalog::MemorySnapshotStore>(
            true, json{{"regions", {{"us-east-1", std::move(region)}}}});
        log_directory = directory.path() / log_name;
        open();
    }

    json run(std::string_view operation, json input, const std::string& region = "us-east-1") {
        return decoded::execute(*ses, region, operation, input);
    }
    // Folds an outcome into one string, "code: message (status)", so a table row can pin all three
    // at once. Only AwsError is turned into text; another exception escapes and fails the test.
    // "accepted" means the operation was really carried out, so such a call changes the state that
    // later lines count.
    std::string refusal(std::string_view operation, json input) {
        try {
            run(operation, std::move(input));
        } catch (const AwsError& error) {
            return error.code + ": " + error.message + " (" + std::to_string(error.status) + ")";
        }
        return "accepted";
    }
    std::size_t stored() { return ses->region_state("us-east-1").messages.size(); }
    // A sent message leaves two files, its .eml and its .json, so two messages count as 4.
    std::size_t mail_files() {
        std::size_t count = 0;
        for (const auto& entry : fs::directory_iterator(mail)) count += entry.is_regular_file();
        return count;
    }
};

TEST_F(SendWorld, EachCheckRefusesInItsTurnAndStoresNothing) {
    // This set exists but is switched off, which lets the table tell a paused set from a missing
    // one.
    run("CreateConfigurationSet", {{"ConfigurationSet", {{"Name", "paused"}}}});
    run("UpdateConfigurationSetSendingEnabled",
        {{"ConfigurationSetName", "paused"}, {"Enabled", false}});
    // Each row fails one step, every earlier step passing; later faults are planted too, so a
    // check that ran out of order would answer their error instead.
    auto with = [](json request, const std::string& name, json value) {
        // The request is taken by value, so a row changes its own copy. Assigning replaces a
        // member that is there, such as Source, and adds one that is not.
        request[name] = std::move(value);
        return request;
    };
    auto big = simple_send();
    big["Message"]["Body"]["Text"]["Data"] = std::string(11 * 1024 * 1024, 'x');
    // Many rows carry a second fault that belongs to a later check. The "unverified" row also has
    // 51 recipients: if recipients were counted first, it would answer "Specify 1 to 50
    // recipients". The "51 recipients" row in turn names a missing configuration set. When a check
    // is added or moved, the planted fault has to move with it, or the row stops proving the
    // order.
    const std::vector<std::tuple<std::string, json, std::string>> rows = {
        {"override first",
         with(with(simple_send(), "Source", "nobody@else.test"), "FromEmailAddressIdentityArn",
              "arn:x"),
         "UnsupportedOperation: Authorization, list management and tracking overrides are not "
         "implemented (400)"},
        {"raw data", with(simple_send(), "RawMessage", {{"Data", ""}}),
         "BadRequestException: Data must be a nonempty string (400)"},
        {"raw base64", with(simple_send(), "RawMessage", {{"Data", "***"}}),
         "BadRequestException: Raw MIME must be base64 encoded (400)"},
        {"no sender",
         [] {
             auto r = simple_send();
             r.erase("Source");
             return r;
         }(),
         "BadRequestException: Sender is required (400)"},
        {"bad sender", with(simple_send(recipients(51)), "Source", "not an address"),
         "BadRequestException: Invalid email address (400)"},
        {"unverified", with(simple_send(recipients(51)), "Source", "b@other.test"),
         "MessageRejected: Sender identity is not verified; enable explicit local verification "
         "(QUORAVIN_SES_VERIFY_IDENTITIES=true) or complete verification (400)"},
        {"51 recipients", with(simple_send(recipients(51)), "ConfigurationSetName", "missing"),
         "BadRequestException: Specify 1 to 50 recipients (400)"},
        {"no recipients", simple_send(json::array()),
         "BadRequestException: Specify 1 to 50 recipients (400)"},
        {"bad recipient", with(simple_send({"r@example.net", "bad"}), "ConfigurationSetName", "x"),
         "BadRequestException: Invalid email address (400)"},
        {"no such set", with(simple_send(), "ConfigurationSetName", "missing"),
         "ConfigurationSetDoesNotExist: Configuration set does not exist (400)"},
        {"paused set", with(simple_send(), "ConfigurationSetName", "paused"),
         "ConfigurationSetSendingPaused: Configuration set sending is disabled (400)"},
        {"no template",
         with(
             [] {
                 auto r = simple_send();
                 r.erase("Message");
                 return r;
             }(),
             "Template", "absent"),
         "TemplateDoesNotExist: Template not found (400)"},
        {"no content",
         [] {
             auto r = simple_send();
             r.erase("Message");
             return r;
         }(),
         "BadRequestException: Simple, Raw or Template content required (400)"},
        {"too large", big, "BadRequestException: Message exceeds SES size limit (400)"},
    };
    for (const auto& [name, request, expected] : rows) {
        EXPECT_EQ(refusal("SendEmail", request), expected) << name;
    }
    // Looked at after the whole table, so a refusal that left a record, an event or a file behind
    // shows up here.
    EXPECT_EQ(stored(), 0u);
    EXPECT_TRUE(ses->region_state("us-east-1").events.empty());
    EXPECT_EQ(mail_files(), 0u);
    // The account switch comes before everything but the overrides.
    run("PutAccountSendingAttributes", {{"SendingEnabled", false}});
    // The sender is unverified as well, so this answer shows that the account switch is read
    // before the identity check.
    EXPECT_EQ(refusal("SendEmail", with(simple_send(), "Source", "b@other.test")),
              "AccountSendingPaused: Account sending is disabled (400)");
    run("PutAccountSendingAttributes", {{"SendingEnabled", true}});
    // With sending on again a request without a planted fault passes, so the refusals above came
    // from their faults and not from the fixture.
    EXPECT_EQ(refusal("SendEmail", with(simple_send(), "_V2", true)), "accepted");
    EXPECT_EQ(stored(), 1u);
}

TEST_F(SendWorld, MessageAndConfigurationSetTagsAreCheckedAndARecordStaysSmall) {
    const auto tag = [](std::string name, std::string value) {
        return json{{"Name", std::move(name)}, {"Value", std::move(value)}};
    };
    // The two request forms name the list differently and answer with different codes: Tags gives
    // InvalidParameterValue, while EmailTags with _V2 gives BadRequestException. The rule text
    // after the code is the same.
    const auto tagged = [](json tags, const char* member = "Tags", bool v2 = false) {
        auto request = simple_send();
        request[member] = std::move(tags);
        if (v2) request["_V2"] = true;
        return request;
    };
    auto many = json::array();
    // Each tag is valid by itself, n0 to n50, so the count is the only thing that can be refused.
    for (int i = 0; i < 51; ++i) many.push_back(tag("n" + std::to_string(i), "v"));
    const std::string name_rule =
        "Invalid tag name: 1 to 256 ASCII letters, digits, '_' and '-' are allowed (400)";
    const std::string value_rule =
        "Invalid tag value: 1 to 256 ASCII letters, digits, '_' and '-' are allowed (400)";
    // Malformed entries fall under the same two rules: a tag without a Value is judged like an
    // empty value, and a null entry like a bad name. The 8 MiB name must come back as the short
    // rule text, so the error does not repeat the input.
    const std::vector<std::tuple<std::string, json, std::string>> rows = {
        {"8 MiB name", tagged({tag(std::string(8 << 20, 'a'), "v")}),
         "InvalidParameterValue: " + name_rule},
        {"257-character value", tagged({tag("n", std::string(257, 'v'))}),
         "InvalidParameterValue: " + value_rule},
        {"space in a name", tagged({tag("a b", "v")}), "InvalidParameterValue: " + name_rule},
        {"dot in a value", tagged({tag("n", "a.b")}), "InvalidParameterValue: " + value_rule},
        {"empty value", tagged({tag("n", "")}), "InvalidParameterValue: " + value_rule},
        {"no value", tagged({{{"Name", "n"}}}), "InvalidParameterValue: " + value_rule},
        {"a gap in the list", tagged({nullptr, tag("n", "v")}),
         "InvalidParameterValue: " + name_rule},
        {"not a list", tagged("n=v"), "InvalidParameterValue: Message tags must be a list (400)"},
        {"51 tags", tagged(many),
         "InvalidParameterValue: Too many message tags: at most 50 are allowed (400)"},
        {"v2: 51 tags", tagged(many, "EmailTags", true),
         "BadRequestException: Too many message tags: at most 50 are allowed (400)"},
        {"v2: bad name", tagged({tag("a:b", "v")}, "EmailTags", true),
         "BadRequestException: " + name_rule},
    };
    for (const auto& [name, request, expected] : rows) {
        EXPECT_EQ(refusal("SendEmail", request), expected) << name;
    }
    EXPECT_EQ(stored(), 0u);

    // A configuration set's tags follow the resource tag rules.
    auto fifty_one = json::array();
    for (int i = 0; i < 51; ++i)
        fifty_one.push_back({{"Key", "k" + std::to_string(i)}, {"Value", ""}});
    EXPECT_EQ(
        refusal("CreateConfigurationSet", {{"ConfigurationSetName", "s"}, {"Tags", fifty_one}}),
        "BadRequestException: At most 50 tags allowed (400)");
    EXPECT_EQ(refusal("CreateConfigurationSet",
                      {{"ConfigurationSetName", "s"},
                       {"Tags", {{{"Key", std::string(129, 'k')}, {"Value", "v"}}}}}),
              "BadRequestException: Invalid tag (400)");
    EXPECT_EQ(refusal("CreateConfigurationSet",
                      {{"ConfigurationSetName", "s"},
                       {"Tags", {{{"Key", "k"}, {"Value", std::string(257, 'v')}}}}}),
              "BadRequestException: Invalid tag (400)");
    const json kept = {{{"Key", "k"}, {"Value", "v"}}};
    EXPECT_EQ(refusal("CreateConfigurationSet", {{"ConfigurationSetName", "s"}, {"Tags", kept}}),
              "accepted");
    // The tags come back exactly as given, in the list form they were sent in.
    EXPECT_EQ(run("GetConfigurationSet", {{"ConfigurationSetName", "s"}})["Tags"], kept);

    // The largest record the checks let through: 50 tags at their longest, 50 recipients of
    // the longest address, with quotes in its local part.
    auto largest = json::array();
    for (int i = 0; i < 50; ++i) {
        // Starting at 100 gives every index three digits, so each name and value is 3 + 253 = 256
        // characters, the longest allowed, and no two names are equal.
        const auto digits = std::to_string(100 + i);
        largest.push_back(tag(digits + std::string(253, 'n'), digits + std::string(253, 'v')));
    }
    auto bcc = json::array();
    // Three labels of 63, one of 61 and three dots make 192 + 61 = 253 characters.
    const std::string domain = std::string(63, 'd') + "." + std::string(63, 'd') + "." +
                               std::string(63, 'd') + "." + std::string(61, 'd');
    for (int i = 0; i < 50; ++i) {
        const auto digits = std::to_string(100 + i);
        // The local part is 3 + 61 = 64 characters. JSON writes each quote as two bytes, so one
        // address grows from 318 characters to 379 bytes in the dumped record, before its own
        // quotes; this is what makes the record as large as it can get.
        bcc.push_back(digits + std::string(61, '"') + "@" + domain);
    }
    auto request = tagged(largest, "EmailTags", true);
    // Replaces the whole Destination, dropping the default To address. Left in place, it would
    // make 51 recipients and the send would be refused.
    request["Destination"] = {{"BccAddresses", bcc}};
    const auto id = run("SendEmail", request)["MessageId"].get<std::string>();
    const auto state = ses->region_state("us-east-1");
    ASSERT_EQ(state.messages.size(), 1u);
    // The tags go to the mailbox's record; the catalog's, kept for a day, stays small.
    EXPECT_FALSE(state.messages[0]->contains("Tags"));
    EXPECT_EQ(json::parse(slurp(mail / (id + ".json")))["Tags"], largest);
    // The recipients do stay in the catalog's record, in the order given, so the size bound has to
    // leave room for 50 of them.
    EXPECT_EQ(state.messages[0]->at("Recipients"), bcc);
    EXPECT_LE(state.messages[0]->dump().size(), max_message_record_bytes);
}

// The limit applies to recipients and not to messages. Times below are counted from the first
// send: 80 recipients fit in one second, 120 do not.
TEST_F(SendWorld, RateWindowCountsTheLastSecondOnly) {
    EXPECT_EQ(refusal("SendEmail", simple_send(recipients(40))), "accepted");
    clock->advance(std::chrono::milliseconds(500));
    EXPECT_EQ(refusal("SendEmail", simple_send(recipients(40))), "accepted");
    // Now at 999 ms: both earlier sends are still inside the window, and 40 + 40 + 40 = 120 is too
    // many.
    clock->advance(std::chrono::milliseconds(499));
    EXPECT_EQ(refusal("SendEmail", simple_send(recipients(40))),
              "TooManyRequestsException: Local recipient send rate exceeded (429)");
    // Exactly one second after the first: it has left the window (later than now minus 1 s).
    clock->advance(std::chrono::milliseconds(1));
    // Only the send at 500 ms is left in the window, so this makes 80. The refused attempt must
    // not count: with its 40 the sum would be 120 again and this send would fail.
    EXPECT_EQ(refusal("SendEmail", simple_send(recipients(40))), "accepted");
    EXPECT_EQ(stored(), 3u);
}

TEST_F(SendWorld, QuotaCountsTwentyFourHoursAtItsBoundary) {
    // The service has to let go of its store and log before the seeded ones take their place.
    ses->stop();
    ses.reset();
    // A kept message of 49990 recipients, sent at the clock's time.
    const double sent = 1'700'000'000.0;
    open_seeded({{{"MessageId", "old"},
                  {"Recipients", recipients(49990)},
                  {"Timestamp", sent},
                  {"MimeBase64", ""},
                  {"Outcome", "Delivery"}}},
                "seeded-log");
    run("VerifyEmailIdentity", {{"EmailAddress", "a@example.test"}});
    // Moves past the one-second rate window, which the 49990 recipients would otherwise fill; the
    // refusal must come from the daily quota.
    clock->advance(std::chrono::seconds(2));
    // 49990 + 11 = 50001 is one over the quota, and 49990 + 10 = 50000 just fills it. The refused
    // request adds nothing, or the second would not fit.
    EXPECT_EQ(refusal("SendEmail", simple_send(recipients(11))),
              "TooManyRequestsException: 24-hour recipient quota exceeded (429)");
    EXPECT_EQ(refusal("SendEmail", simple_send(recipients(10))), "accepted");
    EXPECT_EQ(run("GetSendQuota", json::object())["SentLast24Hours"], 50000);
    // At exactly 86400 s the old message still counts; a millisecond later it does not.
    clock->set(clock::WallTime{std::chrono::seconds(1'700'000'000 + 86400)});
    EXPECT_EQ(run("GetSendQuota", json::object())["SentLast24Hours"], 50000);
    clock->advance(std::chrono::milliseconds(1));
    // The ten later recipients were sent two seconds after the old message, so they are still
    // inside the day when it drops out.
    EXPECT_EQ(run("GetSendQuota", json::object())["SentLast24Hours"], 10);
    // Statistics do not follow the quota window: the old message's 49990 recipients are still in
    // the first data point beside the 10 new ones.
    EXPECT_EQ(run("GetSendStatistics", json::object())["SendDataPoints"][0]["DeliveryAttempts"],
              50000);
    // The start-up export wrote the kept message's files.
    EXPECT_TRUE(fs::exists(mail / "old.eml"));
}

TEST_F(SendWorld, BulkTakesAFailedEntryBackAndKeepsTheOthers) {
    run("CreateTemplate",
        {{"Template",
          {{"TemplateName", "t"}, {"SubjectPart", "{{a}} {{b}}"}, {"TextPart", "body"}}}});
    // The middle entry pairs a good address with a bad one, so it has to fail as a whole, between
    // two entries that succeed. The first entry replaces b alone and takes a from the default
    // data, which is why its subject reads "1 3" and not "1 2".
    const json request = {
        {"Source", "a@example.test"},
        {"Template", "t"},
        {"DefaultTemplateData", R"({"a":"1","b":"2"})"},
        {"Destinations",
         {{{"Destination", {{"ToAddresses", {"x@example.net"}}}},
           {"ReplacementTemplateData", R"({"b":"3"})"}},
          {{"Destination", {{"ToAddresses", {"bounce@simulator.amazonses.com", "bad address"}}}}},
          {{"Destination", {{"ToAddresses", {"y@example.net"}}}}}}}};
    const auto result = run("SendBulkTemplatedEmail", request);
    ASSERT_EQ(result["Status"].size(), 3u);
    EXPECT_EQ(result["Status"][0]["Status"], "SUCCESS");
    EXPECT_EQ(result["Status"][1],
              (json{{"Status", "FAILED"}, {"Error", "Invalid email address"}}));
    EXPECT_EQ(result["Status"][2]["Status"], "SUCCESS");
    const auto state = ses->region_state("us-east-1");
    // The good address of the failed entry was not sent to by itself: it left no record, no event
    // and no file.
    ASSERT_EQ(state.messages.size(), 2u);
    EXPECT_EQ(state.events.size(), 4u);  // two per stored message
    EXPECT_EQ(mail_files(), 4u);
    const auto mime = slurp(mail / ((*state.messages[0])["MessageId"].get<std::string>() + ".eml"));
    EXPECT_NE(mime.find("Subject: 1 3"), std::string::npos);
    // Data errors end the whole request; nothing of it stays.
    auto broken = request;
    // Valid JSON, but an array and not an object. It sits in the last entry, so the good entries
    // before it must come to nothing too.
    broken["Destinations"][2]["ReplacementTemplateData"] = "[1]";
    EXPECT_EQ(refusal("SendBulkTemplatedEmail", broken),
              "BadRequestException: Template data must be an object (400)");
    EXPECT_EQ(stored(), 2u);
    auto missing = request;
    missing["Template"] = "absent";
    // Drops the entry with the bad address, so the missing template is the only fault. A bulk
    // request reports it as a status on each entry, where SendEmail refuses the whole request.
    missing["Destinations"].erase(1);
    const auto answered = run("SendBulkTemplatedEmail", missing);
    for (const auto& entry : answered["Status"])
        EXPECT_EQ(entry["Status"], "TEMPLATE_DOES_NOT_EXIST");
}

TEST_F(SendWorld, RawMessageTakesSenderAndRecipientsFromItsHeaders) {
    // The request gives neither a Source nor destinations, so the headers are all there is to go
    // by. The display name is dropped from the sender, and the Bcc address is counted as a
    // recipient after the To addresses.
    const std::string mime =
        "From: Alice <a@example.test>\r\nTo: r1@example.net, r2@example.net\r\n"
        "Bcc: hidden@example.net\r\nSubject: raw\r\n\r\nbody\r\n";
    const auto id = run("SendRawEmail", {{"RawMessage", {{"Data", raw_data(mime)}}}})["MessageId"]
                        .get<std::string>();
    const auto state = ses->region_state("us-east-1");
    const auto& record = *state.messages.back();
    EXPECT_EQ(record["Sender"], "a@example.test");
    EXPECT_EQ(record["Recipients"],
              (json{"r1@example.net", "r2@example.net", "hidden@example.net"}));
    const auto eml = slurp(mail / (id + ".eml"));
    // The header is taken out of the stored text, so the hidden recipient is known from the record
    // alone.
    EXPECT_EQ(eml.find("Bcc:"), std::string::npos);
    // The catalog keeps the record; the mailbox's record holds the tags and the body as well.
    EXPECT_FALSE(record.contains("MimeBase64"));
    // Rebuilds the mailbox's record from the catalog's. Adding members in this order still gives
    // an equal dump, because the JSON library sorts object keys. The body is the stored text,
    // without Bcc, and not the text that was submitted.
    auto with_body = record;
    with_body["Tags"] = json::array();
    with_body["MimeBase64"] = models::base64::encode(eml);
    EXPECT_EQ(slurp(mail / (id + ".json")), with_body.dump());
    struct stat info {};
    ASSERT_EQ(::stat((mail / (id + ".eml")).c_str(), &info), 0);
    // The mask strips the file type bits, leaving the permissions: the file is open to its owner
    // alone, and so is the directory below.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(mail.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    // A trailing comma leaves an empty address, which the address check refuses.
    const std::string trailing = "From: a@example.test\r\nTo: r1@example.net,\r\n\r\nbody\r\n";
    EXPECT_EQ(refusal("SendRawEmail", {{"RawMessage", {{"Data", raw_data(trailing)}}}}),
              "BadRequestException: Invalid email address (400)");
}

TEST_F(SendWorld, OutcomesFollowTheSimulatorAndTheSuppressionList) {
    run("PutSuppressedDestination", {{"EmailAddress", "Gone@Example.net"}, {"Reason", "BOUNCE"}});
    EXPECT_EQ(run("GetSuppressedDestination",
                  {{"EmailAddress", "gone@example.NET"}})["SuppressedDestination"]["EmailAddress"],
              "Gone@Example.net");
    EXPECT_EQ(refusal("PutSuppressedDestination",
                      {{"EmailAddress", "x@example.net"}, {"Reason", "bounce"}}),
              "BadRequestException: Invalid suppression reason (400)");
    run("SendEmail", simple_send({"BOUNCE@simulator.amazonses.com"}));
    run("SendEmail", simple_send({"complaint@simulator.amazonses.com"}));
    // Sending to a suppressed address is accepted and recorded with the outcome Bounce, not
    // refused.
    run("SendEmail", simple_send({"gone@example.net"}));
    run("SendEmail", simple_send({"fine@example.net"}));
    const auto state = ses->region_state("us-east-1");
    std::vector<std::string> outcomes;
    for (const auto& message : state.messages) outcomes.push_back((*message)["Outcome"]);
    EXPECT_EQ(outcomes, (std::vector<std::string>{"Bounce", "Complaint", "Bounce", "Delivery"}));
    // A stored message has two events, so index 1 is the first message's outcome.
    EXPECT_EQ((*state.events[1])["Event"]["eventType"], "Bounce");
    const auto point = run("GetSendStatistics", json::object())["SendDataPoints"][0];
    // One bounce is the simulator's and one the suppressed address's; both also count among the
    // four attempts.
    EXPECT_EQ(point["Bounces"], 2);
    EXPECT_EQ(point["Complaints"], 1);
    EXPECT_EQ(point["DeliveryAttempts"], 4);
    run("DeleteSuppressedDestination", {{"EmailAddress", "GONE@example.net"}});
    // The call before already removed the entry under another spelling, so the second removal
    // finds nothing.
    EXPECT_EQ(refusal("DeleteSuppressedDestination", {{"EmailAddress", "gone@example.net"}}),
              "NotFoundException: SES resource does not exist (404)");
    EXPECT_EQ(refusal("PutAccountSendingAttributes", json::object()),
              "BadRequestException: Required boolean is missing (400)");
}

TEST_F(SendWorld, AFailedFlushLeavesNoFilesAndNoRecord) {
    // The next sync of the log fails, so the change that would store the message can't be made
    // durable.
    files->fail_next(test_support::FailingLogFiles::Fault::sync);
    EXPECT_NE(refusal("SendEmail", simple_send()), "accepted");
    // The checks below run after a restart, so they show what the log and the mail directory hold
    // and not what memory held. The send that follows proves the log is usable again.
    open();
    EXPECT_EQ(stored(), 0u);
    EXPECT_EQ(mail_files(), 0u);
    EXPECT_EQ(refusal("SendEmail", simple_send()), "accepted");
    EXPECT_EQ(mail_files(), 2u);
}

TEST_F(SendWorld, RestartWritesMissingFilesBackAndRefusesAPlantedLink) {
    const auto id = run("SendEmail", simple_send())["MessageId"].get<std::string>();
    const auto record = slurp(mail / (id + ".json"));
    const auto eml = slurp(mail / (id + ".eml"));
    // Only the record goes; the body can still be read from the .eml, which is what makes writing
    // the record again possible.
    fs::remove(mail / (id + ".json"));
    open();
    // Written again from the catalog's record, which keeps no message tags.
    auto untagged = json::parse(record);
    untagged.erase("Tags");
    EXPECT_EQ(slurp(mail / (id + ".json")), untagged.dump());
    EXPECT_EQ(slurp(mail / (id + ".eml")), eml);
    // The body lives in the mailbox alone: once its files are gone, the record stays without.
    const auto gone = run("SendEmail", simple_send())["MessageId"].get<std::string>();
    fs::remove(mail / (gone + ".eml"));
    fs::remove(mail / (gone + ".json"));
    open();
    EXPECT_FALSE(fs::exists(mail / (gone + ".json")));
    EXPECT_EQ(stored(), 2u);
    // A link at a final name stops the start-up export and is left alone.
    const auto target = directory.path() / "elsewhere";
    { std::ofstream(target) << "keep"; }
    fs::remove(mail / (id + ".eml"));
    fs::create_symlink(target, mail / (id + ".eml"));
    try {
        open();
        // Records a failure without throwing, so the catch below sees only what open() threw.
        ADD_FAILURE() << "the export followed a link";
    } catch (const AwsError& error) {
        EXPECT_EQ(error.message, "SES mailbox symlinks are forbidden");
    }
    // The link was neither replaced nor written through; the target still holds its own text.
    EXPECT_TRUE(fs::is_symlink(mail / (id + ".eml")));
    EXPECT_EQ(slurp(target), "keep");
    // Drops the service whose start failed, so that TearDown does not call stop() on it.
    ses.reset();
}

TEST_F(SendWorld, AnIdentifierInUseIsDrawnAgain) {
    message_ids = std::make_shared<RepeatingSendIds>();
    open();
    const auto first = run("SendEmail", simple_send())["MessageId"];
    // The second send draws the identifier ending in 0 again, finds it in use and draws once more,
    // which gives the one ending in 1. Four files show that the first message's pair was not
    // overwritten.
    const auto second = run("SendEmail", simple_send())["MessageId"];
    EXPECT_EQ(first, "00000000-0000-4000-8000-000000000000");
    EXPECT_EQ(second, "00000000-0000-4000-8000-000000000001");
    EXPECT_EQ(mail_files(), 4u);
}

TEST_F(SendWorld, MessagesOlderThanADayRetireKeepingTheirTotalsAndFiles) {
    // Two recipients, one of which bounces: the attempts count recipients, so this message adds 2
    // and the next one adds 1.
    const auto old_id =
        run("SendEmail",
            simple_send({"bounce@simulator.amazonses.com", "x@example.net"}))["MessageId"]
            .get<std::string>();
    clock->advance(std::chrono::hours(23));
    run("SendEmail", simple_send());
    EXPECT_EQ(ses->retire_messages("us-east-1"), 0u);
    // The first message is now a day and a millisecond old and the second just over an hour, so
    // exactly one retires.
    clock->advance(std::chrono::hours(1) + std::chrono::milliseconds(1));
    EXPECT_EQ(ses->retire_messages("us-east-1"), 1u);
    const auto statistics = [&] {
        return run("GetSendStatistics", json::object())["SendDataPoints"][0];
    };
    // Run before and after a restart with the same numbers, so the retired message's totals must
    // come back from the log although its record is gone.
    const auto check = [&] {
        EXPECT_EQ(stored(), 1u);
        EXPECT_EQ(statistics()["DeliveryAttempts"], 3);
        EXPECT_EQ(statistics()["Bounces"], 1);
        EXPECT_EQ(run("GetSendQuota", json::object())["SentLast24Hours"], 1);
    };
    check();
    EXPECT_TRUE(fs::exists(mail / (old_id + ".eml")));
    open();  // from the log
    check();
    // A retirement taken back with its change leaves the message in place.
    clock->advance(std::chrono::hours(24));
    // The remaining message is now over a day old, but the log can't be flushed, so retiring it
    // throws. After the restart it is still stored, and the next call retires it without counting
    // its attempt twice.
    files->fail_next(test_support::FailingLogFiles::Fault::sync);
    EXPECT_THROW(ses->retire_messages("us-east-1"), AwsError);
    open();
    EXPECT_EQ(stored(), 1u);
    EXPECT_EQ(ses->retire_messages("us-east-1"), 1u);
    EXPECT_EQ(stored(), 0u);
    EXPECT_EQ(statistics()["DeliveryAttempts"], 3);
    // A message sent now counts on top of the retired totals.
    run("SendEmail", simple_send());
    EXPECT_EQ(statistics()["DeliveryAttempts"], 4);
}

TEST_F(SendWorld, TheCatalogKeepsRecordsAndTheMailboxItsBoundOldestFirst) {
    // Three messages of 300 KiB text each under a bound of 2.5 MiB: their files (the MIME text
    // and the record holding it in base64) take about 1 MiB each, so the third pushes the
    // first out, and the catalog's records stay small whatever the bodies.
    ses->stop();
    ses = std::make_unique<Ses>("123456789012", message_ids, clock, "123456789012/ses");
    // Built by hand and not through open(), which sets no bound. The handle is kept so the test
    // can ask the mailbox for its byte count.
    auto mailbox = Mailbox::open(mail, ids, 2560 * 1024);
    ses->with_verification(true).with_mailbox(mailbox);
    ses->start(store, change_log("ses", "123456789012/ses", log_directory));
    auto big = simple_send();
    big["Message"]["Body"]["Text"]["Data"] = std::string(300 * 1024, 'x');
    std::vector<std::string> sent;
    for (int i = 0; i < 3; ++i) sent.push_back(run("SendEmail", big)["MessageId"]);
    EXPECT_FALSE(fs::exists(mail / (sent[0] + ".eml")));
    EXPECT_FALSE(fs::exists(mail / (sent[0] + ".json")));
    for (int i = 1; i < 3; ++i) EXPECT_TRUE(fs::exists(mail / (sent[i] + ".eml"))) << i;
    EXPECT_LE(mailbox->stored_bytes(), 2560u * 1024);
    const auto state = ses->region_state("us-east-1");
    ASSERT_EQ(state.messages.size(), 3u);
    // All three records are still there, including the one whose files were pushed out; none is
    // large enough to hold its 300 KiB body.
    for (const auto& message : state.messages) EXPECT_LT(message->dump().size(), 1024u);
    // A new opening counts the files there are and keeps to the bound from there on.
    mailbox = Mailbox::open(mail, ids, 2560 * 1024);
    mailbox->refresh({});
    // The first message is left out because its files are gone. The count has to match the sizes
    // of both files of each remaining message, so the bound covers the .json as well as the .eml.
    std::uintmax_t on_disk = 0;
    for (int i = 1; i < 3; ++i) {
        on_disk +=
            fs::file_size(mail / (sent[i] + ".eml")) + fs::file_size(mail / (sent[i] + ".json"));
    }
    EXPECT_EQ(mailbox->stored_bytes(), on_disk);
}

TEST_F(SendWorld, ARecordThatStillHoldsItsBodyIsReadAndExported) {
    // A message an earlier version kept whole in the catalog.
    ses->stop();
    ses.reset();
    const std::string mime = "From: a@example.test\r\nSubject: kept\r\n\r\nold body\r\n";
    // Holds the body and the tags in the catalog's own record, unlike a message sent now, whose
    // record has neither.
    const json old = {{"MessageId", "older"},         {"Region", "us-east-1"},
                      {"Sender", "a@example.test"},   {"Recipients", {"r@example.net"}},
                      {"Timestamp", 1'700'000'000.0}, {"MimeBase64", raw_data(mime)},
                      {"Outcome", "Delivery"},        {"ConfigurationSetName", nullptr},
                      {"Tags", json::array()}};
    open_seeded({old}, "older-log");
    EXPECT_EQ(slurp(mail / "older.eml"), mime);
    EXPECT_EQ(json::parse(slurp(mail / "older.json")), old);
    // The catalog let the body go once the mailbox held it; so it stays after a restart.
    auto small = old;
    // Only the body goes; the empty Tags list of this record stays in the catalog.
    small.erase("MimeBase64");
    // The first pass looks at the state after the export, the second after a restart. By then the
    // catalog's record has no body, and the complete older.json must not have been replaced by the
    // shorter one.
    for (int opening = 0; opening < 2; ++opening) {
        const auto state = ses->region_state("us-east-1");
        ASSERT_EQ(state.messages.size(), 1u);
        EXPECT_EQ(*state.messages[0], small) << opening;
        EXPECT_EQ(run("GetSendStatistics", json::object())["SendDataPoints"][0]["DeliveryAttempts"],
                  1);
        EXPECT_EQ(json::parse(slurp(mail / "older.json")), old);
        open();
    }
}

TEST(SesMailbox, LinksOnThePathAndBadIdentifiersAreRefused) {
    test_support::TempDirectory directory;
    auto ids = std::make_shared<ids::SequentialIds>();
    fs::create_directories(directory.path() / "real");
    fs::create_symlink(directory.path() / "real", directory.path() / "data");
    // Gives the refusal's message, or "opened" when nothing was thrown, so that a wrongly accepted
    // path shows up as a plain mismatch.
    const auto refused = [&](const fs::path& path) {
        try {
            Mailbox::open(path, ids);
        } catch (const AwsError& error) {
            return error.message;
        }
        return std::string("opened");
    };
    // A link is refused both as a parent directory and as the last part of the path. The same
    // place reached through its real name opens.
    EXPECT_EQ(refused(directory.path() / "data" / "mail"), "SES mailbox symlinks are forbidden");
    EXPECT_EQ(refused(directory.path() / "data"), "SES mailbox symlinks are forbidden");
    auto mailbox = Mailbox::open(directory.path() / "real" / "mail", ids);
    // The identifier becomes a file name, so "../x" would lead out of the directory. A value that
    // is not a string is refused earlier, as a bad record and not as a bad identifier.
    for (const auto& [id, message] :
         std::vector<std::pair<json, std::string>>{{"../x", "Invalid mailbox ID"},
                                                   {"a.b", "Invalid mailbox ID"},
                                                   {json(nullptr), "Invalid mailbox record"}}) {
        try {
            mailbox->write({{"MessageId", id}}, "");
            ADD_FAILURE() << id;
        } catch (const AwsError& error) {
            EXPECT_EQ(error.message, message);
        }
    }
    // Opening created the directory, and the refused writes left nothing in it.
    EXPECT_TRUE(fs::is_empty(directory.path() / "real" / "mail"));
}

}  // namespace
}  // namespace quoravin::services::ses
