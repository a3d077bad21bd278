#include "services/ses/ses.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <tuple>

#include "clients/catalog/change_log.hpp"
#include "models/base64.hpp"
#include "services/ses/constants.hpp"
#include "services/ses/decoded_test.hpp"
#include "test_support/failing_log_files.hpp"
#include "test_support/logged_storage.hpp"
#include "test_support/memory_snapshot_store.hpp"
#include "test_support/temp_directory.hpp"

namespace quoravin::services::ses {
namespace {

using nlohmann::json;

// Public zones as a map of (normalised name, type) to values, with a generation the test raises.
class FakeSesZones final : public invocation::PublicRecords {
  public:
    void put(const std::string& name, const std::string& type, std::vector<std::string> values) {
        std::lock_guard lock(mutex_);
        records_[{name, type}] = std::move(values);
        ++generation_;
    }
    void remove(const std::string& name, const std::string& type) {
        std::lock_guard lock(mutex_);
        records_.erase({name, type});
        ++generation_;
    }
    std::optional<std::vector<invocation::PublicRecord>> public_records_checked(
        std::string_view name) const override {
        std::lock_guard lock(mutex_);
        asked.fetch_add(1);
        std::vector<invocation::PublicRecord> out;
        for (const auto& [key, values] : records_) {
            if (key.first != name) continue;
            invocation::PublicRecord record;
            record.type = key.second;
            record.values = values;
            out.push_back(std::move(record));
        }
        return out;
    }
    std::vector<invocation::PublicRecord> select_records(
        const std::vector<invocation::PublicRecord>& records) const override {
        return records;
    }
    std::optional<std::uint64_t> generation() const override {
        std::lock_guard lock(mutex_);
        return generation_;
    }
    mutable std::atomic<int> asked{0};

  private:
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::vector<std::string>> records_;
    std::uint64_t generation_ = 1;
};

class NullSesSink final : public SesEventSink {
  public:
    void publish(const std::string&, const std::string&, const std::string&) override {}
};

class SesWorld : public ::testing::Test, protected test_support::LoggedStorage {
  protected:
    std::shared_ptr<FakeSesZones> zones = std::make_shared<FakeSesZones>();
    std::shared_ptr<ids::SequentialIds> ids = std::make_shared<ids::SequentialIds>();
    std::unique_ptr<Ses> ses;

    void SetUp() override { open(); }

    void open(bool verify = false) {
        if (ses) ses->stop();
        ses.reset();
        auto log = change_log("ses", "123456789012/ses");
        ses = std::make_unique<Ses>("123456789012", ids, clock, "123456789012/ses");
        ses->with_zones(zones)
            .with_event_sink(std::make_shared<NullSesSink>())
            .with_verification(verify);
        ses->start(store, log);
    }

    json run(std::string_view operation, json input, const std::string& region = "us-east-1") {
        return decoded::execute(*ses, region, operation, input);
    }

    // The error `operation` answers, as "code: message (status)".
    std::string refusal(std::string_view operation, json input,
                        const std::string& region = "us-east-1") {
        try {
            run(operation, std::move(input), region);
        } catch (const AwsError& error) {
            return error.code + ": " + error.message + " (" + std::to_string(error.status) + ")";
        }
        return "accepted";
    }

    std::string dkim_status(const std::string& name) {
        return run("GetEmailIdentity", {{"EmailIdentity", name}})["DkimAttributes"]["Status"];
    }
};

TEST_F(SesWorld, DkimRecordsVerifyADomainInEveryWrittenForm) {
    // Each DKIM CNAME value as a user may publish it: plain, quoted, with a trailing dot, in
    // capitals.
    const std::vector<std::function<std::string(const std::string&)>> forms = {
        [](const std::string& t) { return constants::dkim_target(t); },
        [](const std::string& t) { return "\"" + constants::dkim_target(t) + "\""; },
        [](const std::string& t) { return constants::dkim_target(t) + "."; },
        [](const std::string& t) {
            auto upper = constants::dkim_target(t);
            for (auto& c : upper)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            return upper;
        },
    };
    for (std::size_t i = 0; i < forms.size(); ++i) {
        const auto domain = "d" + std::to_string(i) + ".example.test";
        const auto created = run("CreateEmailIdentity", {{"EmailIdentity", domain}});
        EXPECT_EQ(created["VerifiedForSendingStatus"], false);
        const auto tokens = created["DkimAttributes"]["Tokens"].get<std::vector<std::string>>();
        ASSERT_EQ(tokens.size(), 3u);
        for (const auto& token : tokens) {
            EXPECT_EQ(token.size(), 32u);
            zones->put(constants::dkim_record(token, domain) + ".", "CNAME", {forms[i](token)});
        }
        const auto view = run("GetEmailIdentity", {{"EmailIdentity", domain}});
        EXPECT_EQ(view["VerifiedForSendingStatus"], true) << i;
        EXPECT_EQ(view["DkimAttributes"]["Status"], "SUCCESS") << i;

        // Without its records the DKIM status falls back; the identity stays verified.
        for (const auto& token : tokens) {
            zones->remove(constants::dkim_record(token, domain) + ".", "CNAME");
        }
        EXPECT_EQ(dkim_status(domain), "PENDING") << i;
        EXPECT_EQ(run("GetEmailIdentity", {{"EmailIdentity", domain}})["VerifiedForSendingStatus"],
                  true);
    }
}

TEST_F(SesWorld, TheDnsPassLooksNothingUpWhileTheZonesStayAsTheyWere) {
    const auto token = run("VerifyDomainIdentity", {{"Domain", "other.test"}})["VerificationToken"];
    // The first pass over the new identity asks for its three CNAMEs and its TXT record; the
    // passes after it, over the same zones, ask nothing.
    run("ListIdentities", json::object());
    const int after_create = zones->asked.load();
    EXPECT_EQ(after_create, 4);
    run("ListIdentities", json::object());
    run("ListEmailIdentities", json::object());
    EXPECT_EQ(zones->asked.load(), after_create);

    zones->put("_amazonses.other.test.", "TXT", {"\"" + token.get<std::string>() + "\""});
    const auto attributes =
        run("GetIdentityVerificationAttributes", {{"Identities", {"other.test", "unknown.test"}}});
    EXPECT_GT(zones->asked.load(), after_create);
    EXPECT_EQ(attributes,
              (json{{"VerificationAttributes",
                     {{"other.test",
                       {{"VerificationStatus", "Success"}, {"VerificationToken", token}}}}}}));
}

TEST_F(SesWorld, MailFromIsVerifiedByItsMxAndSpfRecords) {
    run("VerifyDomainIdentity", {{"Domain", "example.test"}});
    EXPECT_EQ(refusal("SetIdentityMailFromDomain",
                      {{"Identity", "example.test"}, {"MailFromDomain", "badexample.test"}}),
              "BadRequestException: MAIL FROM must be a subdomain of the identity (400)");
    run("SetIdentityMailFromDomain",
        {{"Identity", "example.test"}, {"MailFromDomain", "bounce.example.test"}});
    const auto status = [&] {
        return run("GetIdentityMailFromDomainAttributes",
                   {{"Identities", {"example.test"}}})["MailFromDomainAttributes"]["example.test"]
                                                      ["MailFromDomainStatus"];
    };
    zones->put("bounce.example.test.", "MX", {"10 feedback-smtp.us-east-1.amazonses.com"});
    EXPECT_EQ(status(), "Pending");
    zones->put("bounce.example.test.", "TXT", {"\"v=spf1 include:amazonses.com ~all\""});
    EXPECT_EQ(status(), "Success");
}

TEST_F(SesWorld, TheVerificationSettingVerifiesAtOnce) {
    open(true);
    run("VerifyEmailIdentity", {{"EmailAddress", "a@x.test"}});
    const auto attributes =
        run("GetIdentityVerificationAttributes", {{"Identities", {"a@x.test"}}});
    EXPECT_EQ(attributes["VerificationAttributes"]["a@x.test"]["VerificationStatus"], "Success");
}

TEST_F(SesWorld, AFailedOperationKeepsNothing) {
    run("CreateEmailIdentity", {{"EmailIdentity", "kept.test"}});
    const auto before = run("GetEmailIdentity", {{"EmailIdentity", "kept.test"}});
    // The DNS pass would verify kept.test, but the operation after it fails.
    for (const auto& token : before["DkimAttributes"]["Tokens"]) {
        zones->put(constants::dkim_record(token.get<std::string>(), "kept.test") + ".", "CNAME",
                   {constants::dkim_target(token.get<std::string>())});
    }
    const std::vector<std::pair<std::string, json>> failing = {
        {"CreateEmailIdentity", {{"EmailIdentity", "new.test"}, {"DkimSigningAttributes", {}}}},
        {"CreateEmailIdentity", {{"EmailIdentity", "kept.test"}}},
        {"TagResource",
         {{"ResourceArn", "arn:aws:ses:us-east-1:123456789012:identity/kept.test"},
          {"Tags", {{{"Key", "k"}, {"Value", "v"}}, {{"Key", "aws:x"}, {"Value", "v"}}}}}},
        {"SendCarrierPigeon", json::object()},
    };
    for (const auto& [operation, input] : failing) {
        EXPECT_NE(refusal(operation, input), "accepted") << operation;
    }
    EXPECT_EQ(refusal("SendCarrierPigeon", json::object()),
              "UnsupportedOperation: SES SendCarrierPigeon is not implemented (400)");
    const auto state = ses->region_state("us-east-1");
    EXPECT_EQ(state.identities.size(), 1u);
    EXPECT_FALSE(state.identities.at("kept.test")->verified);
    EXPECT_TRUE(state.identities.at("kept.test")->tags.empty());

    // A failing first operation in a region leaves no region entry; a read makes one.
    EXPECT_NE(refusal("GetEmailIdentity", {{"EmailIdentity", "none.test"}}, "eu-west-1"),
              "accepted");
    open();
    ses->stop();
    auto document = store->load();
    ASSERT_TRUE(document.has_value());
    EXPECT_FALSE((*document)["regions"].contains("eu-west-1"));
    open();
    run("ListIdentities", json::object(), "eu-west-1");
    ses->stop();
    document = store->load();
    EXPECT_EQ((*document)["regions"]["eu-west-1"], (json{{"identities", json::object()},
                                                         {"templates", json::object()},
                                                         {"configuration_sets", json::object()},
                                                         {"suppression", json::object()},
                                                         {"messages", json::array()},
                                                         {"events", json::array()},
                                                         {"sending_disabled", false}}));
}

TEST_F(SesWorld, StateSurvivesARestartFromTheLogAndFromTheCheckpoint) {
    run("VerifyDomainIdentity",
        {{"Domain", "example.test"}, {"Tags", {{{"Key", "team"}, {"Value", "mail"}}}}});
    run("CreateConfigurationSet", {{"ConfigurationSet", {{"Name", "set1"}}}});
    const json destination = {
        {"Name", "to-sns"},
        {"Enabled", true},
        {"MatchingEventTypes", {"SEND", "Bounce"}},
        {"SNSDestination", {{"TopicARN", "arn:aws:sns:us-east-1:123456789012:t"}}}};
    run("CreateConfigurationSetEventDestination",
        {{"ConfigurationSetName", "set1"}, {"EventDestination", destination}});
    run("SetIdentityNotificationTopic", {{"Identity", "example.test"},
                                         {"NotificationType", "Bounce"},
                                         {"SnsTopic", "arn:aws:sns:us-east-1:123456789012:t"}});
    const auto identity = run("GetEmailIdentity", {{"EmailIdentity", "example.test"}});
    const auto set = run("GetConfigurationSet", {{"ConfigurationSetName", "set1"}});
    EXPECT_EQ(set["EventDestinations"]["to-sns"]["TopicArn"],
              "arn:aws:sns:us-east-1:123456789012:t");
    for (int round = 0; round < 2; ++round) {
        // Twice: what one start read is what the next one reads again.
        open();
        EXPECT_EQ(run("GetEmailIdentity", {{"EmailIdentity", "example.test"}}), identity);
        EXPECT_EQ(run("GetConfigurationSet", {{"ConfigurationSetName", "set1"}}), set);
        EXPECT_EQ(
            run("GetIdentityNotificationAttributes",
                {{"Identities",
                  {"example.test"}}})["NotificationAttributes"]["example.test"]["BounceTopic"],
            "arn:aws:sns:us-east-1:123456789012:t");
    }
}

// Templates keep to a bound of their own, so that they never fill what identities and sends
// need of the catalog: 10,000 in a region, and 64 MiB over every region together, counted again
// after a restart, with an update counted as the template it replaces.
TEST_F(SesWorld, TemplatesKeepToABoundOfTheirOwn) {
    const std::string part(500000, 't');
    const auto create = [&](const std::string& name, const std::string& region,
                            const std::string& text, const std::string& html = "") {
        json content = {{"Subject", "s"}, {"Text", text}};
        if (!html.empty()) content["Html"] = html;
        return refusal("CreateEmailTemplate",
                       {{"TemplateName", name}, {"TemplateContent", content}}, region);
    };
    for (int i = 0; i < 10000; ++i) {
        ASSERT_EQ(create("n-" + std::to_string(i), "us-west-2", "t"), "accepted") << i;
    }
    EXPECT_EQ(create("n-last", "us-west-2", "t"),
              "LimitExceededException: Maximum number of templates reached (10000) (400)");
    EXPECT_EQ(create("n-last", "us-east-1", "t"), "accepted");

    const std::string over_bytes =
        "LimitExceededException: The account's templates may take at most 64 MiB together (400)";
    int made = 0;
    while (create("big-" + std::to_string(made), "us-east-1", part, part) == "accepted") ++made;
    EXPECT_GE(made, 60);
    // What is left takes templates ever smaller, until a few hundred bytes remain.
    int padding = 0;
    for (std::size_t size : {250000, 60000, 15000, 4000, 1000, 250}) {
        while (create("pad-" + std::to_string(padding), "us-east-1", std::string(size, 'p')) ==
               "accepted")
            ++padding;
    }
    EXPECT_EQ(create("big-x", "us-east-1", part, part), over_bytes);
    EXPECT_EQ(create("big-x", "eu-west-1", part, part), over_bytes);
    EXPECT_EQ(refusal("CreateEmailIdentity", {{"EmailIdentity", "after.test"}}), "accepted");
    // An update of the same size takes no more; a larger one would.
    const json same = {{"TemplateName", "big-0"},
                       {"TemplateContent", {{"Subject", "s"}, {"Text", part}, {"Html", part}}}};
    EXPECT_EQ(refusal("UpdateEmailTemplate", same), "accepted");
    auto larger = same;
    larger["TemplateContent"]["Subject"] = std::string(400000, 's');
    EXPECT_EQ(refusal("UpdateEmailTemplate", larger), over_bytes);
    // A deletion makes room, in any region; after a restart the bound holds as before.
    EXPECT_EQ(refusal("DeleteEmailTemplate", {{"TemplateName", "big-1"}}), "accepted");
    open();
    EXPECT_EQ(create("big-x", "eu-west-1", part, part), "accepted");
    EXPECT_EQ(create("big-y", "eu-west-1", part, part), over_bytes);
    EXPECT_EQ(refusal("DeleteEmailTemplate", {{"TemplateName", "n-0"}}, "us-west-2"), "accepted");
    EXPECT_EQ(create("n-last", "us-west-2", "t"), "accepted");
}

TEST_F(SesWorld, TagsAreCountedAfterMerging) {
    run("VerifyDomainIdentity", {{"Domain", "example.test"}});
    const auto arn = "arn:aws:ses:us-east-1:123456789012:identity/example.test";
    run("TagResource", {{"ResourceArn", arn}, {"Tags", {{{"Key", "first"}, {"Value", "1"}}}}});
    json fifty = json::array();
    for (int i = 0; i < 50; ++i) fifty.push_back({{"Key", "k" + std::to_string(i)}, {"Value", ""}});
    EXPECT_EQ(refusal("TagResource", {{"ResourceArn", arn}, {"Tags", fifty}}),
              "BadRequestException: At most 50 tags allowed (400)");
    EXPECT_EQ(run("ListTagsForResource", {{"ResourceArn", arn}})["Tags"],
              (json{{{"Key", "first"}, {"Value", "1"}}}));
    EXPECT_EQ(refusal("ListTagsForResource",
                      {{"ResourceArn", "arn:aws:ses:us-east-1:123456789012:configuration-set/x"}}),
              "NotFoundException: SES resource does not exist (404)");
}

TEST_F(SesWorld, ListingsPageWithTokensBoundToTheirQuery) {
    for (int i = 0; i < 3; ++i) {
        run("CreateConfigurationSet", {{"ConfigurationSetName", "set" + std::to_string(i)}});
    }
    json seen = json::array();
    json input = {{"MaxItems", 1}, {"_V2", true}};
    for (int page = 0; page < 5; ++page) {
        const auto reply = run("ListConfigurationSets", input);
        for (const auto& item : reply["ConfigurationSets"]) seen.push_back(item);
        if (!reply.contains("NextToken")) break;
        input["NextToken"] = reply["NextToken"];
    }
    EXPECT_EQ(seen, (json{"set0", "set1", "set2"}));

    const auto other = page_token("us-east-1", "ListTemplates", nullptr, 1);
    EXPECT_EQ(refusal("ListConfigurationSets", {{"NextToken", other}}),
              "BadRequestException: Pagination token belongs to a different query (400)");
}

TEST_F(SesWorld, SendersAreCoveredByVerifiedIdentitiesInAnyCase) {
    open(true);
    run("VerifyDomainIdentity", {{"Domain", "Example.test"}});
    run("VerifyEmailIdentity", {{"EmailAddress", "Ann@other.test"}});
    const auto state = [&] { return ses->region_state("us-east-1"); };
    EXPECT_EQ(sending_identity(state(), "bob@example.TEST"), nullptr);
    EXPECT_EQ(sending_identity(state(), "ann@other.test"), nullptr);
    EXPECT_EQ(sending_identity(state(), "bob@Example.test")->name, "Example.test");
    EXPECT_THROW(sending_identity(state(), "bob@other.test"), AwsError);

    run("SetIdentityMailFromDomain", {{"Identity", "Example.test"},
                                      {"MailFromDomain", "bounce.Example.test"},
                                      {"BehaviorOnMXFailure", "REJECT_MESSAGE"}});
    try {
        sending_identity(state(), "bob@Example.test");
        ADD_FAILURE();
    } catch (const AwsError& error) {
        EXPECT_EQ(error.code, "MailFromDomainNotVerified");
    }
}

TEST_F(SesWorld, ACallWithSeveralFaultsIsRefusedForTheFirstTheOperationMeets) {
    run("VerifyDomainIdentity", {{"Domain", "example.test"}});
    const std::vector<std::pair<json, std::string>> mail_from = {
        {{{"BehaviorOnMXFailure", "Bogus"}, {"MailFromDomain", "bad..test"}},
         "BadRequestException: Required identity/name is missing (400)"},
        {{{"Identity", "example.test"},
          {"BehaviorOnMXFailure", "Bogus"},
          {"MailFromDomain", "bad..test"}},
         "BadRequestException: Invalid domain (400)"},
        {{{"Identity", "example.test"},
          {"BehaviorOnMXFailure", "Bogus"},
          {"MailFromDomain", "m.example.test"}},
         "BadRequestException: Invalid MX failure behavior (400)"},
    };
    for (const auto& [input, expected] : mail_from) {
        EXPECT_EQ(refusal("SetIdentityMailFromDomain", input), expected) << input.dump();
    }
    const std::vector<std::tuple<std::string, json, std::string>> calls = {
        {"CreateConfigurationSetEventDestination",
         {{"ConfigurationSetName", ""}},
         "BadRequestException: ConfigurationSetName must be a nonempty string (400)"},
        {"CreateConfigurationSetEventDestination",
         {{"ConfigurationSetName", "set"}},
         "BadRequestException: EventDestination is required (400)"},
        {"TestRenderTemplate",
         {{"TemplateName", "missing"}, {"TemplateData", 5}},
         "NotFoundException: SES resource does not exist (404)"},
        {"SendEmail",
         {{"Source", "a@example.test"}, {"EmailTags", "x"}, {"RawMessage", {{"Data", "!"}}}},
         "InvalidParameterValue: Message tags must be a list (400)"},
        {"SendEmail",
         {{"Source", "a@example.test"}, {"RawMessage", {{"Data", "!"}}}},
         "BadRequestException: Raw MIME must be base64 encoded (400)"},
        {"SendBulkTemplatedEmail",
         {{"Destinations", json::array()}, {"DefaultTemplateData", "{"}},
         "BadRequestException: Bulk request must contain 1 to 50 entries (400)"},
        {"Frobnicate",
         {{"Identity", 5}},
         "UnsupportedOperation: SES Frobnicate is not implemented (400)"},
    };
    for (const auto& [operation, input, expected] : calls) {
        EXPECT_EQ(refusal(operation, input), expected) << operation << " " << input.dump();
    }
}

TEST(SesPaging, PagesAndRefusals) {
    json items = json::array();
    for (int i = 0; i < 250; ++i) items.push_back(i);
    const auto first = paginate(items, decoded::page(json::object()), "Items", "r", "Op");
    EXPECT_EQ(first["Items"].size(), 100u);
    const auto second =
        paginate(items, decoded::page({{"NextToken", first["NextToken"]}}), "Items", "r", "Op");
    EXPECT_EQ(second["Items"][0], 100);
    const auto third =
        paginate(items, decoded::page({{"NextToken", second["NextToken"]}}), "Items", "r", "Op");
    EXPECT_EQ(third["Items"].size(), 50u);
    EXPECT_FALSE(third.contains("NextToken"));
    EXPECT_EQ(
        paginate(items, decoded::page({{"PageSize", 1000}}), "Items", "r", "Op")["Items"].size(),
        250u);

    const auto token = [](std::string_view region, const json& type, std::size_t offset) {
        return page_token(region, "Op", type, offset);
    };
    // Tokens of the earlier format: the standard base64 of "ses:<region>:<operation>:<type>:<n>".
    const auto earlier = [](const std::string& text) { return models::base64::encode(text); };
    const std::vector<std::pair<json, std::string>> refused = {
        {{{"PageSize", 0}}, "Page size must be 1 to 1000"},
        {{{"MaxItems", 1001}}, "Page size must be 1 to 1000"},
        {{{"MaxResults", 2.5}}, "Invalid page size"},
        {{{"PageSize", -1}}, "Invalid page size"},
        {{{"PageSize", nullptr}, {"MaxItems", 5}}, "Invalid page size"},
        {{{"NextToken", "not base64!"}}, "Invalid pagination token"},
        {{{"NextToken", token("r", nullptr, 251)}}, "Invalid pagination token"},
        {{{"NextToken", earlier("ses:r:Op:null:1")}}, "Invalid pagination token"},
        {{{"NextToken", earlier("ses:r:Op:null:1x")}}, "Invalid pagination token"},
        {{{"NextToken", earlier("ses:r:Op:null:\xff")}}, "Invalid pagination token"},
        {{{"NextToken", token("r", "Domain", 1)}}, "Pagination token belongs to a different query"},
        {{{"NextToken", token("q", nullptr, 1)}}, "Pagination token belongs to a different query"},
    };
    for (const auto& [input, message] : refused) {
        try {
            paginate(items, decoded::page(input), "Items", "r", "Op");
            ADD_FAILURE() << input.dump();
        } catch (const AwsError& error) {
            EXPECT_EQ(error.message, message) << input.dump();
        }
    }
    EXPECT_EQ(paginate(items, decoded::page({{"NextToken", token("r", nullptr, 250)}}), "Items",
                       "r", "Op")["Items"],
              json::array());
}

TEST(SesMembers, ReadersAndNames) {
    const json input = {{"Empty", ""}, {"Number", 7},       {"Name", "n"},
                        {"Five", 5},   {"Mixed", {"a", 1}}, {"Null", nullptr}};
    const auto message = [](auto&& read) {
        try {
            read();
        } catch (const AwsError& error) {
            return error.message;
        }
        return std::string("accepted");
    };
    namespace readers = routes::ses;
    EXPECT_EQ(message([&] { *readers::text(input, "Empty"); }), "Empty must be a nonempty string");
    EXPECT_EQ(message([&] { *readers::strings(input, "Five"); }), "Expected a string list");
    EXPECT_EQ(message([&] { *readers::strings(input, "Mixed"); }), "List members must be strings");
    EXPECT_TRUE(readers::strings(input, "Null")->empty());
    EXPECT_EQ(message([&] { *readers::text_any(input, {"Number"}); }),
              "Required identity/name is missing");
    EXPECT_EQ(*readers::text_any(input, {"Missing", "Name"}), "n");
    EXPECT_EQ(message([&] {
                  *readers::text_any(input, {"Empty", "Name"});
              }),
              "Required identity/name is missing");

    EXPECT_EQ(message([] { validate_name(std::string(64, 'a')); }), "accepted");
    for (const std::string& bad :
         std::vector<std::string>{"", "bad.name", std::string(65, 'a'), "sp ace"}) {
        EXPECT_EQ(message([&] { validate_name(bad); }), "Invalid SES resource name") << bad;
    }
    const std::vector<std::pair<json, std::string>> tags = {
        {json::object(), "Tags must be a list"},
        {{{{"Key", ""}, {"Value", "v"}}}, "Key must be a nonempty string"},
        {{{{"Key", "k"}}}, "Tag value must be a string"},
        {{{{"Key", "aws:k"}, {"Value", "v"}}}, "Invalid tag"},
        {{{{"Key", std::string(129, 'k')}, {"Value", "v"}}}, "Invalid tag"},
        {{{{"Key", "AWS:k"}, {"Value", std::string(256, 'v')}}}, "accepted"},
    };
    for (const auto& [value, expected] : tags) {
        EXPECT_EQ(message([&] { *readers::valid_tags(value); }), expected) << value.dump();
    }
}

TEST(SesDocument, ReadsObjectsAndArraysAndRefusesWhatIsMissing) {
    const json region_array = {json::object(),
                               json::object(),
                               json::object(),
                               json::object(),
                               json::array(),
                               json::array(),
                               true};
    const auto loaded = load_catalog({{"regions", {{"us-east-1", region_array}}}});
    EXPECT_TRUE(loaded.regions.at("us-east-1").sending_disabled);
    const auto extra = load_catalog({{"regions",
                                      {{"r",
                                        {{"identities", json::object()},
                                         {"templates", json::object()},
                                         {"configuration_sets", json::object()},
                                         {"suppression", json::object()},
                                         {"messages", json::array()},
                                         {"events", json::array()},
                                         {"sending_disabled", false},
                                         {"other", 1}}}}}});
    EXPECT_EQ(region_document(extra.regions.at("r")).size(), 7u);

    json six = region_array;
    six.erase(6);
    json no_events = region_document(RegionState{});
    no_events.erase("events");
    for (const auto& bad :
         {json::object(), json{{"regions", {{"r", six}}}}, json{{"regions", {{"r", no_events}}}}}) {
        try {
            load_catalog(bad);
            ADD_FAILURE() << bad.dump();
        } catch (const AwsError& error) {
            EXPECT_EQ(error.message, "SES catalog is corrupt");
            EXPECT_EQ(error.status, 500);
        }
    }
}

}  // namespace
}  // namespace quoravin::services::ses
