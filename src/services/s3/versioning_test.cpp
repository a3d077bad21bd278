/*
 * Checks the strict reader, the lenient readers of stored documents and the per-thread mark that
 * permits permanent deletes. `outcome` reduces a parse to a short string, so the parse table pairs
 * each document with either its two values or an error code. The last test nests scopes and leaves
 * one by an exception, checking the mark after each step.
 */
#include "services/s3/versioning.hpp"

#include <gtest/gtest.h>

namespace quoravin::services::s3::versioning {
namespace {

// An absent member shows as "-", so a document with only an enabled `Status` gives "Enabled/-".
// Message and status are checked here for every refusal, which lets the table name the code alone.
std::string outcome(std::string_view document) {
    try {
        const auto parsed = parse(document);
        return parsed.status.value_or("-") + "/" + parsed.mfa_delete.value_or("-");
    } catch (const AwsError& error) {
        EXPECT_EQ(error.message, "Invalid versioning configuration");
        EXPECT_EQ(error.status, 400);
        return error.code;
    }
}

std::string wrapped(std::string_view children) {
    return "<VersioningConfiguration xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">" +
           std::string(children) + "</VersioningConfiguration>";
}

// Elements are matched by local name, so the `s3:` prefix bound to "urn:x" is accepted. White
// space is allowed between elements but not inside a value: " Enabled" is refused.
TEST(VersioningParse, ReadsTheDocumentNotItsSubstrings) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {wrapped("<Status>Enabled</Status>"), "Enabled/-"},
        {wrapped("<Status>Suspended</Status>"), "Suspended/-"},
        {wrapped("<Status>Suspended</Status><!--Enabled-->"), "Suspended/-"},
        {wrapped("<MfaDelete>Disabled</MfaDelete>"), "-/Disabled"},
        {wrapped("<MfaDelete>Enabled</MfaDelete><Status>Enabled</Status>"), "Enabled/Enabled"},
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>" + wrapped("\n  <Status>Enabled</Status>\n"),
         "Enabled/-"},
        {"<s3:VersioningConfiguration xmlns:s3=\"urn:x\"><s3:Status>Enabled</s3:Status>"
         "</s3:VersioningConfiguration>",
         "Enabled/-"},
        {wrapped("<Status><![CDATA[Enabled]]></Status>"), "Enabled/-"},
        {wrapped(""), "MalformedXML"},
        {wrapped("<!--only a comment-->"), "MalformedXML"},
        {wrapped("<Status>Enabled</Status><Status>Enabled</Status>"), "MalformedXML"},
        {wrapped("<Status>enabled</Status>"), "MalformedXML"},
        {wrapped("<Status> Enabled</Status>"), "MalformedXML"},
        {wrapped("<Status></Status>"), "MalformedXML"},
        {wrapped("<Status>Enabled<X/></Status>"), "MalformedXML"},
        {wrapped("<Status><X/>Enabled</Status>"), "MalformedXML"},
        {wrapped("<Status>Enabled</Status><Other>1</Other>"), "MalformedXML"},
        {"<Versioning><Status>Enabled</Status></Versioning>", "MalformedXML"},
        {wrapped("<Status>Enabled</Status>") + "<Second/>", "MalformedXML"},
        {"<!DOCTYPE x []>" + wrapped("<Status>Enabled</Status>"), "MalformedXML"},
        {wrapped("<Status>Enabled</Status"), "MalformedXML"},
        {wrapped("<Status>Enabled\xff</Status>"), "MalformedXML"},
        {"", "MalformedXML"},
    };
    for (const auto& [document, expected] : cases) {
        SCOPED_TRACE(document);
        EXPECT_EQ(outcome(document), expected);
    }
}

TEST(VersioningState, StatusAndMfaDeleteFromTheStoredDocument) {
    EXPECT_EQ(status(std::nullopt), std::nullopt);
    EXPECT_EQ(status(wrapped("<Status>Suspended</Status><!--Enabled-->")), "Suspended");
    // The document is valid, but it names no `Status`, so the bucket counts as never versioned.
    EXPECT_EQ(status(wrapped("<MfaDelete>Enabled</MfaDelete>")), std::nullopt);
    EXPECT_EQ(status(std::string_view("Enabled")), std::nullopt);

    EXPECT_FALSE(mfa_enabled(std::nullopt));
    EXPECT_FALSE(mfa_enabled(wrapped("<MfaDelete>Disabled</MfaDelete>")));
    EXPECT_TRUE(mfa_enabled(wrapped("<MfaDelete>Enabled</MfaDelete>")));
    // The three rows below mark the limits of the lenient reader: a foreign root is accepted, an
    // `MfaDelete` one level deeper is not seen, and a root left unclosed cannot be read and so
    // means false.
    EXPECT_TRUE(mfa_enabled("<Other><MfaDelete>Enabled</MfaDelete></Other>"));
    EXPECT_FALSE(mfa_enabled("<Other><X><MfaDelete>Enabled</MfaDelete></X></Other>"));
    EXPECT_FALSE(mfa_enabled("<Other><MfaDelete>Enabled</MfaDelete>"));
}

}  // namespace
}  // namespace quoravin::services::s3::versioning

namespace quoravin::services::s3::versioning {
namespace {

TEST(VersionDeletes, MfaDeleteNeedsTheThreadsMarkForThatBucket) {
    models::s3::Bucket bucket;
    bucket.name = "b";
    // Without a "versioning" setting no mark is needed.
    EXPECT_NO_THROW(permanent_delete_allowed(bucket));
    bucket.settings["versioning"] =
        "<VersioningConfiguration><Status>Enabled</Status><MfaDelete>Enabled</MfaDelete>"
        "</VersioningConfiguration>";
    EXPECT_TRUE(mfa_enabled(bucket));
    EXPECT_THROW(permanent_delete_allowed(bucket), AwsError);
    {
        Scope outer("b");
        EXPECT_NO_THROW(permanent_delete_allowed(bucket));
        {
            // The inner mark replaces the outer one instead of adding to it, so "b" is refused
            // until this scope ends.
            Scope inner("other");
            EXPECT_THROW(permanent_delete_allowed(bucket), AwsError);
        }
        EXPECT_EQ(authorized(), "b");
    }
    // The exception unwinds through `scope`, whose destructor must put back the empty mark the
    // thread had before.
    try {
        Scope scope("b");
        throw AwsError("InternalFailure", "route failed", 500);
    } catch (const AwsError&) {
    }
    EXPECT_EQ(authorized(), std::nullopt);
    try {
        permanent_delete_allowed(bucket);
        // Reached only when the call above does not throw; without it the test would pass silently
        // in that case.
        ADD_FAILURE() << "allowed after the scope ended";
    } catch (const AwsError& error) {
        EXPECT_EQ(error.code + " " + error.message,
                  "AccessDenied Verified account-root MFA is required");
        EXPECT_EQ(error.status, 403);
    }
}

}  // namespace
}  // namespace quoravin::services::s3::versioning
