/*
 * Signs requests from canonical text written by hand and passes them to `verify_digest`, so the
 * expected form doesn't come from the code under test. A case pairs what is sent with what is
 * signed; the failing cases sign a plausible but wrong form and must be refused.
 */
#include "services/iam/authentication/signature/verify.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quoravin::services::iam::authentication::signature {
namespace {

constexpr std::string_view kSecret = "verify-secret";
// The same moment as the X-Amz-Date the helper sends, so elapsed time is 0. If the two drifted
// more than 900 seconds apart, the failing cases would still throw, but for the wrong reason.
const auto kNow = Instant(std::chrono::seconds(1773500966));  // 2026-03-14T15:09:26Z

// A GET of "/" with `query` and the header x-amz-meta-note: `note`, signed with
// `canonical_query` as its canonical query string and `canonical_note` as the header's value.
models::raw_call::RawCall signed_call(const models::request::Pairs& query,
                                      const std::string& canonical_query, const std::string& note,
                                      const std::string& canonical_note) {
    models::raw_call::RawCall call;
    call.method = "GET";
    call.path = "/";
    call.query = query;
    call.add_header("Host", "localhost");
    call.add_header("X-Amz-Date", "20260314T150926Z");
    call.add_header("X-Amz-Meta-Note", note);
    // In ascending order, and with the note included, because the verifier refuses an x-amz-
    // header that isn't signed.
    const std::string names = "host;x-amz-date;x-amz-meta-note";
    // No payload hash header is sent, so the last line is the digest of the empty body, the same
    // value the tests pass as `payload_hash`.
    const std::string canonical = "GET\n/\n" + canonical_query +
                                  "\nhost:localhost\nx-amz-date:20260314T150926Z\n"
                                  "x-amz-meta-note:" +
                                  canonical_note + "\n\n" + names + "\n" + hash("");
    const std::string scope = "20260314/us-east-1/s3/aws4_request";
    const std::string to_sign =
        "AWS4-HMAC-SHA256\n20260314T150926Z\n" + scope + "\n" + hash(canonical);
    const auto key = signing_key(kSecret, "20260314", "us-east-1", "s3");
    // The space after each comma also exercises the trimming of the header's pieces.
    call.add_header("Authorization", "AWS4-HMAC-SHA256 Credential=AKIAEXAMPLE/" + scope +
                                         ", SignedHeaders=" + names +
                                         ", Signature=" + hex(hmac(key, to_sign)));
    return call;
}

// A signed header's value is trimmed and its runs of blanks become one space before signing.
TEST(VerifyDigest, CanonicalHeaderValuesTrimAndCollapseBlanks) {
    // An all-blank value signs as empty. The last two cases sign the blanks exactly as sent; they
    // fail because the verifier reduces "a  b" to "a b" and " a" to "a".
    const struct {
        std::string sent;
        std::string signed_as;
        bool verifies;
    } cases[] = {
        {"plain", "plain", true},
        {"  a \t\t b   c  ", "a b c", true},
        {"a\tb", "a b", true},
        {"\t \t", "", true},
        {"x ", "x", true},
        {" one two", "one two", true},
        {"a  b", "a  b", false},
        {" a", " a", false},
    };
    for (const auto& c : cases) {
        const auto call = signed_call({}, "", c.sent, c.signed_as);
        if (c.verifies) {
            EXPECT_NO_THROW(verify_digest(call, kSecret, kNow, hash(""))) << "[" << c.sent << "]";
        } else {
            EXPECT_THROW(verify_digest(call, kSecret, kNow, hash("")), AwsError)
                << "[" << c.sent << "]";
        }
    }
}


// The query is signed encoded, sorted by name and then value (the encoded bytes' order).
TEST(VerifyDigest, CanonicalQuerySortsEncodedPairs) {
    // "K" sorts before "k" by byte value, and é is encoded as its two UTF-8 bytes. The failing
    // cases sign the pairs in the order sent, and a space as "+" where "%20" is needed.
    const struct {
        models::request::Pairs query;
        std::string canonical;
        bool verifies;
    } cases[] = {
        {{}, "", true},
        {{{"b", "2"}, {"a", "1"}}, "a=1&b=2", true},
        {{{"a", "z"}, {"a", "b"}, {"a", ""}}, "a=&a=b&a=z", true},
        {{{"k", "a b/c~"}, {"K", "é"}}, "K=%C3%A9&k=a%20b%2Fc~", true},
        {{{"a-b", "1"}, {"a", "2"}, {"a.b", "3"}}, "a=2&a-b=1&a.b=3", true},
        {{{"b", "2"}, {"a", "1"}}, "b=2&a=1", false},
        {{{"k", "a b"}}, "k=a+b", false},
    };
    for (const auto& c : cases) {
        // The note is the same plain value in each case, so only the query can decide the outcome.
        const auto call = signed_call(c.query, c.canonical, "n", "n");
        if (c.verifies) {
            EXPECT_NO_THROW(verify_digest(call, kSecret, kNow, hash(""))) << c.canonical;
        } else {
            EXPECT_THROW(verify_digest(call, kSecret, kNow, hash("")), AwsError) << c.canonical;
        }
    }
}

}  // namespace
}  // namespace quoravin::services::iam::authentication::signature
