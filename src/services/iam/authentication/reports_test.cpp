/*
 * Checks the credential report twice over: as CSV text built from the IAM state, and as a stored
 * record that is generated, read, aged and replaced. The CSV tests put credentials straight into
 * the catalog in a transaction, render them with `credential_csv` and compare whole rows. The
 * lifecycle test is one long sequence in which a step relies on the record and the clock position
 * the steps before it left behind, so its order matters. Each test opens its own stored IAM, so no
 * state passes between tests.
 */
#include "services/iam/authentication/reports.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <sstream>

#include "test_support/error_of.hpp"
#include "services/iam/directory.hpp"
#include "test_support/stored_iam.hpp"
#include "services/iam/principals/component.hpp"
#include "services/iam/authentication/reports_component.hpp"

namespace quoravin::services::iam::authentication::reports {
namespace {

using models::iam::Credential;
using nlohmann::json;
using test_support::error_of;

// `std::getline` drops the newline and yields no empty line after a final one, so the result can't
// show whether the text ended in a newline; the root row test checks that on the raw CSV.
std::vector<std::string> lines_of(const std::string& csv) {
    std::vector<std::string> lines;
    std::istringstream in(csv);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Sets the fields the cases have in common, with "Active" as the status; callers overwrite what
// their case needs before storing the result.
Credential credential(std::string kind, std::string id, std::string user_id, std::string created) {
    Credential out;
    out.kind = std::move(kind);
    out.id = std::move(id);
    out.user_id = std::move(user_id);
    out.user_name = "alice";
    out.status = "Active";
    out.created = std::move(created);
    return out;
}

// With no users the report still has two lines, the header and the root row.
TEST(CredentialCsv, TheEmptyAccountsRootRow) {
    test_support::StoredIam stored;
    const auto iam = stored.open();
    const auto csv = iam->catalog().read([](const catalog::IamState& state) {
        return credential_csv(state, "123456789012", false);
    });
    const auto lines = lines_of(csv);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(csv.ends_with("\n"));
    // 21 commas in the header make 22 columns, the same number as the quoted values in the row
    // below.
    EXPECT_EQ(std::count(lines[0].begin(), lines[0].end(), ','), 21);
    EXPECT_EQ(lines[1],
              R"("<root_account>","arn:aws:iam::123456789012:root","N/A","not_supported","N/A",)"
              R"("N/A","N/A","false","false","N/A","N/A","N/A","N/A","false","N/A","N/A","N/A",)"
              R"("N/A","false","N/A","false","N/A")");
}

TEST(CredentialCsv, ColumnsOfAUser) {
    // `max_age` stays JSON so that 90 and 90.0 keep different number types. The integer gives a
    // rotation date: password changed on 2025-01-01 plus 90 days is 2025-04-01. The floating-point
    // value counts as no maximum age and gives "N/A", like a missing policy.
    const struct {
        const char* name;
        json max_age;  // null: no policy
        const char* rotation;
    } cases[] = {
        {"MaxPasswordAge 90", 90, "2025-04-01T00:00:00+00:00"},
        {"MaxPasswordAge 90.0", 90.0, "N/A"},
        {"no policy", nullptr, "N/A"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh store for each case keeps the password policy of an earlier case out of the "no
        // policy" one, and lets "alice" be created again.
        test_support::StoredIam stored;
        const auto iam = stored.open();
        iam->principals().create_principal("user", "alice", "/", {}, std::nullopt);
        // The store assigns the id, so it is read back; the credentials below are tied to alice by
        // it.
        const auto user_id = iam->principals().principal("user", "alice").at("id").get<std::string>();
        iam->catalog().transact([&](catalog::IamState& state) {
            // Three keys whose ids run against their creation order; two certificates.
            state.credentials.put("AKIA1",
                                  credential("access", "AKIA1", user_id, "2025-03-01T00:00:00Z"));
            state.credentials.put("AKIA2",
                                  credential("access", "AKIA2", user_id, "2025-02-01T00:00:00Z"));
            auto oldest = credential("access", "AKIA3", user_id, "2025-01-01T00:00:00Z");
            // An inactive key still takes its place in the row: as the oldest it fills the first
            // key columns, with "false" as its active value.
            oldest.status = "Inactive";
            oldest.last_used =
                models::iam::LastUsed{"sts", "us-west-2", "2025-05-01T00:00:00+00:00"};
            state.credentials.put("AKIA3", oldest);
            state.credentials.put(
                "ASCA1", credential("certificate", "ASCA1", user_id, "2025-06-01T00:00:00Z"));
            state.credentials.put(
                "ASCA2", credential("certificate", "ASCA2", user_id, "2024-06-01T00:00:00Z"));
            auto login = credential("login", "login:" + user_id, user_id, "2025-01-01T00:00:00Z");
            login.password_changed = "2025-01-01T00:00:00+00:00";
            state.credentials.put(login.id, login);
            auto device = credential("mfa", "arn:aws:iam::123456789012:mfa/d", user_id, "");
            device.enabled = true;
            state.credentials.put(device.id, device);
            // The null case stores no policy record at all, rather than a record holding null.
            if (!c.max_age.is_null()) {
                state.account_settings.put("password_policy", json{{"MaxPasswordAge", c.max_age}});
            }
            // The quote in the ARN exercises CSV escaping: `a"b` has to come out as `a""b` inside
            // the quoted value.
            auto user = *state.users.find("alice");
            user.arn = "arn:aws:iam::123456789012:user/a\"b";
            state.users.put("alice", user);
        });
        const auto csv = iam->catalog().read([](const catalog::IamState& state) {
            return credential_csv(state, "123456789012", true);
        });
        const auto lines = lines_of(csv);
        // Header, root and alice.
        ASSERT_EQ(lines.size(), 3u);
        // Here the last argument of `credential_csv` is true, and the root row shows "true" where
        // the empty account's row had its second "false".
        EXPECT_TRUE(lines[1].find(R"("false","true","N/A")") != std::string::npos) << lines[1];
        // The creation time is set by the store, so the expected row takes it from there.
        const auto created = iam->principals().principal("user", "alice").at("created").get<std::string>();
        // Keys are listed oldest first and only two fit: AKIA3 (January), then AKIA2 (February),
        // while AKIA1 (March) is left out. Certificates don't follow that rule, as ASCA1 from 2025
        // comes before ASCA2 from 2024. AKIA2 has no last use, hence its three "N/A" values.
        EXPECT_EQ(lines[2],
                  R"("alice","arn:aws:iam::123456789012:user/a""b",")" + created +
                      R"(","true","no_information","2025-01-01T00:00:00+00:00",")" + c.rotation +
                      R"(","true","false","2025-01-01T00:00:00Z","2025-05-01T00:00:00+00:00",)"
                      R"("us-west-2","sts","true","2025-02-01T00:00:00Z","N/A","N/A","N/A",)"
                      R"("true","2025-06-01T00:00:00Z","true","2024-06-01T00:00:00Z")");
    }
}

TEST(CredentialReportLifecycle, GenerationAgeAndRefusals) {
    test_support::StoredIam stored;
    const auto iam = stored.open();
    EXPECT_EQ(error_of([&] { iam->reports().credential_report(); }).code, "ReportNotPresent");
    // Without a runner the report is built at once.
    const auto first = iam->reports().generate_credential_report();
    // The call answers "STARTED" even though the report is already built; the read that follows
    // finds it "COMPLETE".
    EXPECT_EQ(first.state, "STARTED");
    const auto report = iam->reports().credential_report();
    EXPECT_EQ(report.state, "COMPLETE");
    EXPECT_TRUE(report.generated.ends_with("+00:00"));
    EXPECT_TRUE(report.content.starts_with("user,arn,"));
    EXPECT_EQ(iam->reports().generate_credential_report(), report);  // fresh: handed back
    // The limit is 14400 seconds, four hours, and is itself outside the valid span: at 14399 the
    // report is still served, and one second more makes it expired.
    stored.clock->advance(std::chrono::seconds(14399));
    EXPECT_EQ(iam->reports().credential_report(), report);
    stored.clock->advance(std::chrono::seconds(1));
    const auto expired = error_of([&] { iam->reports().credential_report(); });
    EXPECT_EQ((std::pair{expired.code, int(expired.status)}),
              (std::pair{std::string("ReportExpired"), 410}));
    EXPECT_EQ(iam->reports().generate_credential_report().state, "STARTED");
    // The clock has moved four hours since the first report, so a different `generated` value
    // proves that a new one was built.
    EXPECT_NE(iam->reports().credential_report().generated, report.generated);
    // A "STARTED" record is handed back however old; a corrupt one is replaced.
    iam->catalog().transact([](catalog::IamState& state) {
        state.account_settings.put(std::string(report_key),
                                   json{{"content", ""}, {"generated", "x"}, {"state", "STARTED"}});
    });
    // "x" is no timestamp, so getting it back shows that the stored record was returned and not
    // rebuilt.
    EXPECT_EQ(iam->reports().generate_credential_report().generated, "x");
    EXPECT_EQ(error_of([&] { iam->reports().credential_report(); }).code, "ReportInProgress");
    // A record without `generated` and `state` can't be read as a report. Reading it fails, while
    // generating overwrites it and leaves a complete report.
    iam->catalog().transact([](catalog::IamState& state) {
        state.account_settings.put(std::string(report_key), json{{"content", ""}});
    });
    EXPECT_EQ(error_of([&] { iam->reports().credential_report(); }).message, "Credential report is corrupt");
    EXPECT_EQ(iam->reports().generate_credential_report().state, "STARTED");
    EXPECT_EQ(iam->reports().credential_report().state, "COMPLETE");
    // A record may also be an array, read by position. All three items are needed; with two,
    // `read_report` returns nothing.
    EXPECT_EQ(read_report(json::array({"COMPLETE", "t", "c"})),
              (CredentialReport{"COMPLETE", "t", "c"}));
    EXPECT_FALSE(read_report(json::array({"COMPLETE", "t"})));
}

}  // namespace
}  // namespace quoravin::services::iam::authentication::reports
