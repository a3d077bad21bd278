/*
 * Checks the website configuration from XML text to redirect address. Small builders assemble
 * documents, and a table runs them through the XML reader and `parse`, comparing "ok" or the
 * refusal text. Further tests read the parsed model and its rule matching, then build `Redirect`
 * values by hand to check keys and locations without any XML. The last one covers the key length
 * and the forbidden bytes directly.
 */
#include "services/s3/website/configuration.hpp"

#include <gtest/gtest.h>

#include "models/xml_reader.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::s3::website {
namespace {

const std::string index = "<IndexDocument><Suffix>index.html</Suffix></IndexDocument>";

std::string site(const std::string& inner) {
    return "<WebsiteConfiguration>" + inner + "</WebsiteConfiguration>";
}

// Adds the index document because a site with routing rules is refused without one; a refused row
// then fails for its rule and not for a missing index.
std::string rules(const std::string& inner) {
    return site(index + "<RoutingRules>" + inner + "</RoutingRules>");
}

// An empty `condition` leaves the Condition element out, which is allowed. That differs from an
// empty `<Condition/>`, which is refused and so is written out by hand in its row.
std::string rule(const std::string& condition, const std::string& redirect) {
    return "<RoutingRule>" + (condition.empty() ? "" : "<Condition>" + condition + "</Condition>") +
           "<Redirect>" + redirect + "</Redirect></RoutingRule>";
}

// Reports XML that cannot be read as "unreadable", so a typing slip in a row is not mistaken for a
// grammar refusal.
std::string parsing(const std::string& text) {
    const auto parsed = models::xml_reader::read(text);
    if (!parsed) return "unreadable";
    return test_support::outcome_line([&] { parse(*parsed); }, {.passed = "ok"});
}

// For text known to be well formed: the reader's result is used without a check, and a grammar
// refusal would surface as an exception in the test.
Configuration parsed(const std::string& text) { return parse(*models::xml_reader::read(text)); }

// Every refusal carries the same code and message, so the label is what tells the rows apart.
// Limits are tried from both sides: a suffix of 1,024 and 1,025 bytes, 50 and 51 rules, and status
// codes 399 and 600 just outside 400 to 599. "4O4" holds the letter O, and the line feed in the
// error key is written as a character reference that the XML reader decodes before `parse` sees
// it.
TEST(WebsiteParse, AcceptsTheGrammarAndRefusesEverythingElse) {
    const std::string bad = "InvalidArgument: Invalid website configuration";
    const std::string host = "<HostName>example.com</HostName>";
    const auto repeated = [](const std::string& piece, int times) {
        std::string out;
        for (int i = 0; i < times; ++i) out += piece;
        return out;
    };
    // A valid rule, so that when it is repeated only the number of rules can cause the refusal.
    const auto prefix_rule = rule("<KeyPrefixEquals>docs/</KeyPrefixEquals>", host);
    const struct {
        std::string label, text, outcome;
    } cases[] = {
        {"an index document", site(index), "ok"},
        {"a namespace on the root",
         "<WebsiteConfiguration xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">" + index +
             "</WebsiteConfiguration>",
         "ok"},
        {"the root Website", "<Website>" + index + "</Website>", bad},
        {"an Owner on the root", site(index + "<Owner/>"), bad},
        {"no index document", site(""), bad},
        {"redirect of all requests", site("<RedirectAllRequestsTo>" + host +
                                          "<Protocol>https</Protocol></RedirectAllRequestsTo>"),
         "ok"},
        {"redirect of all beside an index",
         site(index + "<RedirectAllRequestsTo>" + host + "</RedirectAllRequestsTo>"), bad},
        {"redirect of all with only a protocol",
         site("<RedirectAllRequestsTo><Protocol>http</Protocol></RedirectAllRequestsTo>"), bad},
        {"an empty suffix", site("<IndexDocument><Suffix/></IndexDocument>"), bad},
        {"a suffix with /", site("<IndexDocument><Suffix>a/b</Suffix></IndexDocument>"), bad},
        {"two suffixes", site("<IndexDocument><Suffix>a</Suffix><Suffix>b</Suffix></IndexDocument>"),
         bad},
        {"a suffix of 1,024 bytes",
         site("<IndexDocument><Suffix>" + std::string(1024, 'a') + "</Suffix></IndexDocument>"),
         "ok"},
        {"a suffix of 1,025 bytes",
         site("<IndexDocument><Suffix>" + std::string(1025, 'a') + "</Suffix></IndexDocument>"),
         bad},
        {"an error key with a line feed",
         site(index + "<ErrorDocument><Key>a&#10;b</Key></ErrorDocument>"), bad},
        {"50 rules", rules(repeated(prefix_rule, 50)), "ok"},
        {"51 rules", rules(repeated(prefix_rule, 51)), bad},
        {"a rule without redirect",
         rules("<RoutingRule><Condition><KeyPrefixEquals>a</KeyPrefixEquals></Condition>"
               "</RoutingRule>"),
         bad},
        {"an empty condition", rules("<RoutingRule><Condition/><Redirect>" + host +
                                     "</Redirect></RoutingRule>"),
         bad},
        {"error code 404", rules(rule("<HttpErrorCodeReturnedEquals>404</HttpErrorCodeReturnedEquals>", host)), "ok"},
        {"error code 0404", rules(rule("<HttpErrorCodeReturnedEquals>0404</HttpErrorCodeReturnedEquals>", host)), "ok"},
        {"error code +404", rules(rule("<HttpErrorCodeReturnedEquals>+404</HttpErrorCodeReturnedEquals>", host)), "ok"},
        {"error code 399", rules(rule("<HttpErrorCodeReturnedEquals>399</HttpErrorCodeReturnedEquals>", host)), bad},
        {"error code 600", rules(rule("<HttpErrorCodeReturnedEquals>600</HttpErrorCodeReturnedEquals>", host)), bad},
        {"error code -404", rules(rule("<HttpErrorCodeReturnedEquals>-404</HttpErrorCodeReturnedEquals>", host)), bad},
        {"error code 4O4", rules(rule("<HttpErrorCodeReturnedEquals>4O4</HttpErrorCodeReturnedEquals>", host)), bad},
        {"redirect code 301", rules(rule("", host + "<HttpRedirectCode>301</HttpRedirectCode>")), "ok"},
        {"redirect code 200", rules(rule("", host + "<HttpRedirectCode>200</HttpRedirectCode>")), bad},
        {"only a redirect code", rules(rule("", "<HttpRedirectCode>301</HttpRedirectCode>")), bad},
        {"only protocol https", rules(rule("", "<Protocol>https</Protocol>")), "ok"},
        {"protocol HTTP", rules(rule("", "<Protocol>HTTP</Protocol>")), bad},
        {"a host with _", rules(rule("", "<HostName>a_b.test</HostName>")), bad},
        {"a host with a port", rules(rule("", "<HostName>a.test:8080</HostName>")), "ok"},
        {"both replacements",
         rules(rule("<KeyPrefixEquals>a</KeyPrefixEquals>",
                    "<ReplaceKeyWith>b</ReplaceKeyWith><ReplaceKeyPrefixWith>c</ReplaceKeyPrefixWith>")),
         bad},
        {"a prefix replacement without a prefix condition",
         rules(rule("<HttpErrorCodeReturnedEquals>404</HttpErrorCodeReturnedEquals>",
                    "<ReplaceKeyPrefixWith>c</ReplaceKeyPrefixWith>")),
         bad},
        {"a prefix replacement without a condition",
         rules(rule("", "<ReplaceKeyPrefixWith>c</ReplaceKeyPrefixWith>")), bad},
        {"a repeated HostName", rules(rule("", host + host)), bad},
    };
    // Compares text, so a row passes only if both the code and the message agree.
    for (const auto& c : cases) EXPECT_EQ(parsing(c.text), c.outcome) << c.label;
}

// The two rules overlap on purpose: the first tests only the prefix and the second only the
// status, so a key under "docs/" with status 404 satisfies both and shows that document order
// decides.
TEST(WebsiteParse, ReadsTheModel) {
    const auto configuration = parsed(site(
        index + "<ErrorDocument><Key>error.html</Key></ErrorDocument><RoutingRules>" +
        rule("<KeyPrefixEquals>docs/</KeyPrefixEquals>",
             "<ReplaceKeyPrefixWith>documents/</ReplaceKeyPrefixWith>"
             "<HttpRedirectCode>302</HttpRedirectCode>") +
        rule("<HttpErrorCodeReturnedEquals>404</HttpErrorCodeReturnedEquals>",
             "<HostName>other.test</HostName>") +
        "</RoutingRules>"));
    EXPECT_EQ(configuration.index_document, "index.html");
    EXPECT_EQ(configuration.error_document, "error.html");
    ASSERT_EQ(configuration.routing_rules.size(), 2u);
    EXPECT_EQ(configuration.routing_rules[0].redirect.http_redirect_code, 302);
    EXPECT_EQ(configuration.routing_rules[1].error_code, 404);

    // The first matching rule, by the request key and the status.
    EXPECT_EQ(configuration.matching("docs/a.html", 200), &configuration.routing_rules[0]);
    // The first rule has no status condition, so 404 satisfies it as well as 200 does, and the
    // second rule is never reached.
    EXPECT_EQ(configuration.matching("docs/a.html", 404), &configuration.routing_rules[0]);
    // Prefixes are case-sensitive: "Docs/" fails the first rule, and the status alone then selects
    // the second.
    EXPECT_EQ(configuration.matching("Docs/a.html", 404), &configuration.routing_rules[1]);
    // Status 200 fails the second rule too, and no match is a null pointer, not an error.
    EXPECT_EQ(configuration.matching("Docs/a.html", 200), nullptr);
}

// Passes the prefix separately because a `Redirect` does not hold it; it belongs to the rule that
// matched.
TEST(WebsiteRedirect, KeysAndLocations) {
    const std::optional<std::string> docs = "docs/";
    Redirect prefix;
    prefix.replace_key_prefix_with = "documents/";
    EXPECT_EQ(prefix.key("docs/a b.html", docs), "documents/a b.html");
    // The key does not start with "docs/", so nothing is removed, yet the replacement is still put
    // in front.
    EXPECT_EQ(prefix.key("other", docs), "documents/other");
    // The default host goes in unencoded, with its port, while the space and the dot of the key
    // are escaped and its slash stays.
    EXPECT_EQ(prefix.location("docs/a b.html", docs, "w.s3-website.localhost:4566"),
              "http://w.s3-website.localhost:4566/documents/a%20b%2Ehtml");

    // Clears the copied prefix replacement before setting the whole-key one, since a parsed
    // redirect never has both.
    Redirect whole = prefix;
    whole.replace_key_prefix_with.reset();
    whole.replace_key_with = "new";
    whole.protocol = "https";
    whole.host_name = "example.com";
    // The redirect's own host wins over the default one, and nothing of the requested key "docs/x"
    // remains.
    EXPECT_EQ(whole.location("docs/x", docs, "ignored"), "https://example.com/new");

    // With nothing set, the key passes through unchanged even though a prefix is given. `parse`
    // would refuse such a redirect.
    const Redirect none;
    EXPECT_EQ(none.key("same", docs), "same");
    // Every byte but ASCII letters and digits is encoded, segment by segment.
    EXPECT_EQ(none.location("a-._~/b+c/\xC3\xA9/", std::nullopt, "h"),
              "http://h/a%2D%2E%5F%7E/b%2Bc/%C3%A9/");
    // The slash after the host is written even for an empty key.
    EXPECT_EQ(none.location("", std::nullopt, "h"), "http://h/");
}

// An empty string passes here; `parse` refuses empty values before it asks.
TEST(WebsiteSafeKey, BoundsLengthAndRefusesLineBreaks) {
    EXPECT_TRUE(safe_key(""));
    EXPECT_TRUE(safe_key(std::string(1024, 'k')));
    EXPECT_FALSE(safe_key(std::string(1025, 'k')));
    // The explicit length keeps the NUL inside the string. Built from the bare literal it would
    // end at "a" and be accepted.
    EXPECT_FALSE(safe_key(std::string("a\0b", 3)));
    EXPECT_FALSE(safe_key("a\rb"));
}

}  // namespace
}  // namespace quoravin::services::s3::website
