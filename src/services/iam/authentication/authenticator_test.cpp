/*
 * Checks which identity, chunk chain or refusal an Authenticator gives for hand-built requests,
 * with credentials held in memory and the clock pinned. The fixture fills two maps with long-term
 * keys and sessions, a test adjusts a form, a call or a stored entry, and refusal() turns the
 * thrown AwsError into a code and message to compare. Signed chunked uploads go through a second
 * fixture whose scripted reader feeds chunks to the signature chain. Entries and readers have to
 * be in place before the authenticating call, since each authenticator is built from them on
 * demand.
 */
#include "services/iam/authentication/authenticator.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <tuple>
#include <vector>

#include "test_support/chunked_upload_example.hpp"
#include "test_support/signed_post_form.hpp"

namespace quoravin::services::iam::authentication {
namespace {

using signature::Instant;

const Instant kNow = Instant(std::chrono::seconds(1773500966));  // 2026-03-14T15:09:26Z

// Credential lookup over two public maps, so a test can change or drop an entry directly. An id
// that is absent gives an empty optional, not an error; turning that into a refusal is left to the
// authenticator. The account in user_arn is the same 123456789012 the fixtures hand to
// Authenticator.
class Credentials : public CredentialSource {
  public:
    std::optional<StoredSession> session(std::string_view id) const override {
        auto it = sessions.find(std::string(id));
        if (it == sessions.end()) return std::nullopt;
        return it->second;
    }
    std::optional<StoredAccessKey> access_key(std::string_view id) const override {
        auto it = keys.find(std::string(id));
        if (it == keys.end()) return std::nullopt;
        return it->second;
    }
    std::string user_arn(std::string_view user) const override {
        return "arn:aws:iam::123456789012:user/" + std::string(user);
    }

    std::map<std::string, StoredSession> sessions;
    std::map<std::string, StoredAccessKey> keys;
};

struct Refusal {
    std::string code;
    std::string message;
};

// Runs the call and gives back its AwsError as a value; an empty result means that it returned
// normally. The 403 check sits here so that each refusal the tests provoke is held to that status
// too. Other exception types pass through and fail the test.
template <typename Call>
std::optional<Refusal> refusal(Call&& call) {
    try {
        call();
        return std::nullopt;
    } catch (const AwsError& error) {
        EXPECT_EQ(error.status, 403);
        return Refusal{error.code, error.message};
    }
}

class AuthenticatorTest : public ::testing::Test {
  protected:
    // Holds one entry for each way a key can resolve: active, inactive, plain session and
    // directory session. The root key is in neither map, because authenticator() passes it
    // separately.
    AuthenticatorTest() {
        credentials->keys["AKIAUSER"] = {"alice", "Active", "user-secret"};
        credentials->keys["AKIAIDLE"] = {"bob", "Inactive", "idle-secret"};
        StoredSession session;
        session.secret = "session-secret";
        session.token = "the-token";
        session.expires = kNow + std::chrono::hours(1);
        session.arn = "arn:aws:sts::123456789012:assumed-role/r/s";
        credentials->sessions["ASIASESSION"] = session;
        // A copy, not a reference: the binding set next must not reach ASIASESSION. Both sessions
        // share secret, token and expiry, so a difference in outcome between them comes from the
        // binding alone.
        auto directory = credentials->sessions["ASIASESSION"];
        directory.directory_binding = nlohmann::json{{"user_name", "carol"}};
        credentials->sessions["ASIADIRECTORY"] = directory;
    }

    // The clock always answers kNow, which keeps expiry checks repeatable: the stored sessions end
    // exactly one hour after it.
    Authenticator authenticator() const {
        return Authenticator(credentials, RootCredentials{"AKIAROOT", "root-secret"},
                             "123456789012", [] { return kNow; });
    }

    // A browser POST form signed with `secret`.
    signature::FormFields form(const std::string& key_id, const std::string& secret) const {
        return test_support::signed_post_form(key_id, secret);
    }

    // A header-signed call whose signature is never reached by the checks under test.
    models::raw_call::RawCall call(const std::string& key_id) const {
        models::raw_call::RawCall call;
        call.method = "GET";
        call.path = "/";
        call.add_header("Host", "s3.example");
        call.add_header("X-Amz-Date", "20260314T150000Z");
        // SignedHeaders names just host and x-amz-date, so a header that a test appends afterwards
        // counts as unsigned. The 64 zeros have the length of a real signature and reappear as the
        // starting point of the chunk chain.
        call.add_header("Authorization", "AWS4-HMAC-SHA256 Credential=" + key_id +
                                             "/20260314/us-east-1/s3express/aws4_request, "
                                             "SignedHeaders=host;x-amz-date, Signature=" +
                                             std::string(64, '0'));
        return call;
    }

    // The initializer runs before the constructor body, which already writes through this pointer.
    std::shared_ptr<Credentials> credentials = std::make_shared<Credentials>();
};

TEST_F(AuthenticatorTest, PostResolvesEveryKindOfKey) {
    auto auth = authenticator();
    EXPECT_EQ(auth.authenticate_post(form("AKIAUSER", "user-secret")),
              (VerifiedIdentity{"alice", "arn:aws:iam::123456789012:user/alice", "AKIAUSER"}));
    EXPECT_EQ(auth.authenticate_post(form("AKIAROOT", "root-secret")),
              (VerifiedIdentity{"", "arn:aws:iam::123456789012:root", "AKIAROOT"}));
    auto session = form("ASIASESSION", "session-secret");
    // Added after the form was signed, and the call is still expected to succeed: the token is
    // matched with the stored one and is not part of what the form's signature covers.
    session["x-amz-security-token"] = "the-token";
    EXPECT_EQ(auth.authenticate_post(session).arn, "arn:aws:sts::123456789012:assumed-role/r/s");
}

TEST_F(AuthenticatorTest, PostRefusals) {
    auto auth = authenticator();
    auto missing = form("AKIAUSER", "user-secret");
    missing.erase("x-amz-credential");
    auto wrong_token = form("ASIASESSION", "session-secret");
    // Same length as the stored token and different in its last letter only, so a check of length
    // or prefix would let it through.
    wrong_token["x-amz-security-token"] = "the-tokem";
    // The key and secret are valid on their own. The token alone makes the key be looked up as a
    // session, hence the same message as for the unknown ASIANOBODY.
    auto tokened_user = form("AKIAUSER", "user-secret");
    tokened_user["x-amz-security-token"] = "the-token";
    auto directory = form("ASIADIRECTORY", "session-secret");
    directory["x-amz-security-token"] = "the-token";
    // Each row breaks one rule and keeps the rest valid, so the message shows which check
    // answered. AKIAIDLE, for instance, comes with its right secret, and ASIADIRECTORY with its
    // right token and secret.
    const std::pair<signature::FormFields, Refusal> cases[] = {
        {missing, {"IncompleteSignature", "Missing POST credentials"}},
        {form("AKIANOBODY", "x"), {"InvalidClientTokenId", "Unknown key"}},
        {form("AKIAIDLE", "idle-secret"), {"InvalidClientTokenId", "Inactive key"}},
        {form("ASIANOBODY", "x"), {"InvalidClientTokenId", "Invalid session credentials"}},
        {tokened_user, {"InvalidClientTokenId", "Invalid session credentials"}},
        {form("ASIASESSION", "session-secret"), {"InvalidClientTokenId", "Invalid session token"}},
        {wrong_token, {"InvalidClientTokenId", "Invalid session token"}},
        {directory, {"InvalidClientTokenId", "Directory sessions do not support browser POST"}},
        {form("AKIAUSER", "other-secret"),
         {"SignatureDoesNotMatch", "POST policy signature does not match"}},
    };
    for (const auto& item : cases) {
        const auto& [fields, want] = item;
        auto got = refusal([&] { auth.authenticate_post(item.first); });
        ASSERT_TRUE(got) << want.message;
        EXPECT_EQ(got->code, want.code);
        EXPECT_EQ(got->message, want.message);
    }
}

TEST_F(AuthenticatorTest, PostSessionExpiresAtItsInstant) {
    // The boundary case: with expiry equal to the current time the session is already over. It is
    // usable only while now is strictly earlier than expires.
    credentials->sessions["ASIASESSION"].expires = kNow;
    auto fields = form("ASIASESSION", "session-secret");
    fields["x-amz-security-token"] = "the-token";
    auto got = refusal([&] { authenticator().authenticate_post(fields); });
    ASSERT_TRUE(got);
    EXPECT_EQ(got->code, "ExpiredToken");
}

TEST_F(AuthenticatorTest, DirectorySessionRules) {
    auto auth = authenticator();
    // Builds a fresh call for each row and appends the token headers after Authorization was
    // written. The flag puts the Express token in the query instead, where no unsigned header
    // results.
    auto with = [&](std::string key, std::initializer_list<std::pair<std::string, std::string>> h,
                    bool express_query = false) {
        auto c = call(key);
        for (const auto& [name, value] : h) c.add_header(name, value);
        if (express_query) c.query.emplace_back("X-Amz-S3session-Token", "the-token");
        return c;
    };
    const std::string require = "Directory credentials require the Express token and endpoint";
    // Rows run from the resolution rules to the signature check. The same Express header with the
    // right token is refused for service "s3" by the endpoint rule, yet for "s3express" it passes
    // that rule and fails later, as an unsigned header. Sent in the query, it gets as far as the
    // comparison of signatures.
    const std::tuple<models::raw_call::RawCall, std::string, std::string> cases[] = {
        {with("ASIASESSION", {{"x-amz-s3session-token", "the-token"}}), "s3express",
         "General credentials are not directory sessions"},
        {with("ASIASESSION", {}, true), "s3express",
         "General credentials are not directory sessions"},
        {with("ASIADIRECTORY", {{"x-amz-security-token", "the-token"}}), "s3express", require},
        {with("ASIADIRECTORY", {{"x-amz-s3session-token", "the-token"}}), "s3", require},
        {with("ASIADIRECTORY",
              {{"x-amz-s3session-token", "the-token"}, {"x-amz-security-token", "the-token"}}),
         "s3express", "Malformed AWS Signature Version 4 request"},
        // The Express query token is one of the session-token sources too.
        {with("ASIADIRECTORY", {{"x-amz-security-token", "the-token"}}, true), "s3express",
         "Malformed AWS Signature Version 4 request"},
        {with("ASIADIRECTORY", {{"x-amz-s3session-token", "the-tokem"}}), "s3express",
         "Invalid session token"},
        // Past every resolution rule the signature check runs: an unsigned token header is
        // malformed, and the placeholder signature does not match.
        {with("ASIADIRECTORY", {{"x-amz-s3session-token", "the-token"}}), "s3express",
         "Malformed AWS Signature Version 4 request"},
        {with("ASIADIRECTORY", {}, true), "s3express", "The request signature does not match"},
    };
    for (const auto& item : cases) {
        const auto& [request, service, message] = item;
        // The lambda goes through item because structured bindings cannot be captured portably
        // before C++20.
        auto got = refusal([&] {
            auth.authenticate_digest(std::get<0>(item), std::get<1>(item), UnknownKeys::Refused,
                                     "");
        });
        ASSERT_TRUE(got) << message;
        EXPECT_EQ(got->message, message);
    }
}

TEST_F(AuthenticatorTest, ChunkSignatureResolution) {
    auto auth = authenticator();
    // This key is unknown, yet no error is expected: an unsigned payload has no chain to build,
    // and that is settled before the key matters. The last step of the test uses the same key
    // without the header and is refused.
    auto unsigned_chunks = call("AKIANOBODY");
    unsigned_chunks.add_header("x-amz-content-sha256", "STREAMING-UNSIGNED-PAYLOAD-TRAILER");
    EXPECT_FALSE(auth.chunk_signature(unsigned_chunks));

    // An inactive key still yields a chain here, although a POST form with it is refused; this
    // step needs the secret and does not judge the key's status.
    auto chain = auth.chunk_signature(call("AKIAIDLE"));
    ASSERT_TRUE(chain);
    EXPECT_EQ(chain->scope(), "20260314/us-east-1/s3express/aws4_request");
    // The chain starts from the signature in the Authorization header, which the first chunk's
    // signature has to build on.
    EXPECT_EQ(chain->previous(), std::string(64, '0'));
    EXPECT_TRUE(auth.chunk_signature(call("AKIAROOT")));

    auto got = refusal([&] { auth.chunk_signature(call("AKIANOBODY")); });
    ASSERT_TRUE(got);
    EXPECT_EQ(got->message, "Unknown key");
}

TEST_F(AuthenticatorTest, AChunkThatFailsLeavesTheChainWhereItWas) {
    auto chain = *authenticator().chunk_signature(call("AKIAUSER"));
    auto hash = signature::empty_hash();
    // Well formed at 64 characters but wrong, so it reaches the comparison. The 63-character one
    // below is refused for its shape, with a different code.
    auto got = refusal([&] { chain.chunk(hash, std::string(64, '1')); });
    ASSERT_TRUE(got);
    EXPECT_EQ(got->message, "Streaming chunk signature does not match");
    // The previous signature may move on only after a match, since the next chunk is verified
    // against it.
    EXPECT_EQ(chain.previous(), std::string(64, '0'));
    got = refusal([&] { chain.chunk(hash, std::string(63, '1')); });
    ASSERT_TRUE(got);
    EXPECT_EQ(got->code, "IncompleteSignature");
}

}  // namespace
}  // namespace quoravin::services::iam::authentication

namespace quoravin::services::iam::authentication {
namespace {

// Stands in for the S3 front's decoder: hands scripted chunks to the chain.
class ScriptedChunks : public ChunkReading {
  public:
    // Reports failure in two ways: false with cause set when the chain refuses a chunk, and false
    // with cause untouched when fail_silently is on. The caller answers the second with its own
    // IncompleteBody error. The arguments are recorded first, so they can be inspected after a
    // failure as well.
    bool read_all(std::string_view, std::optional<signature::ChunkSignature> chain,
                  std::string_view declared, bool signed_trailers,
                  std::optional<AwsError>& cause) const override {
        seen_chain = chain.has_value();
        seen_trailers = std::string(declared);
        seen_signed = signed_trailers;
        if (fail_silently) return false;
        try {
            // Order matters: each accepted signature becomes the input for checking the next. The
            // chain has to be present as soon as there is a chunk to check.
            for (const auto& [data, signature] : chunks)
                chain->chunk(signature::hash(data), signature);
            return true;
        } catch (const AwsError& error) {
            cause = error;
            return false;
        }
    }

    std::vector<std::pair<std::string, std::string>> chunks;
    bool fail_silently = false;
    // Mutable because read_all is const. The two flags start at the opposite of what the success
    // test expects, so that test also proves read_all ran.
    mutable bool seen_chain = false;
    mutable bool seen_signed = true;
    mutable std::string seen_trailers;
};

// The published S3 example of a signed aws-chunked upload (65536 and 1024 bytes of "a").
struct ChunkedUpload {
    ChunkedUpload() {
        credentials->keys[std::string(test_support::chunked_example_key_id)] = {
            "example", "Active", std::string(test_support::chunked_example_secret)};
        // The signatures form one chain, so the entries cannot be reordered or resized on their
        // own. The empty last entry is the closing chunk, which is signed like the others.
        reading->chunks = {
            {std::string(65536, 'a'),
             "ad80c730a21e5b8d04586a2213dd63b9a0e99e0e2307b0ade35a65485a288648"},
            {std::string(1024, 'a'),
             "0055627c9e194cb4542bae2aa5492e3c1575bbb81b612b7d234b86a503ef5497"},
            {"", "b6c6ea8a5354eaf15b3cb7646744f4275b71ea724fed81ceb9323e279d449df9"}};
    }

    // Takes the fixture's current state on each call, with the clock at 2013-05-24T00:00:00Z and
    // no root credentials. The reader must be attached before authenticate, which hands it the
    // body.
    std::optional<VerifiedIdentity> authenticate() const {
        Authenticator authenticator(credentials, std::nullopt, "123456789012",
                                    [] { return Instant(std::chrono::seconds(1369353600)); });
        authenticator.with_chunk_reading(reading);
        return authenticator.authenticate(call, "s3", UnknownKeys::Unauthenticated);
    }

    std::shared_ptr<Credentials> credentials = std::make_shared<Credentials>();
    std::shared_ptr<ScriptedChunks> reading = std::make_shared<ScriptedChunks>();
    models::raw_call::RawCall call = test_support::chunked_example_call();
};

TEST(ChunkedUploadTest, EveryChunkIsCheckedAfterTheHeaderSignature) {
    ChunkedUpload upload;
    auto identity = upload.authenticate();
    ASSERT_TRUE(identity);
    EXPECT_EQ(identity->user_name, "example");
    EXPECT_TRUE(upload.reading->seen_chain);
    EXPECT_FALSE(upload.reading->seen_signed);
}

TEST(ChunkedUploadTest, Refusals) {
    // Each row damages one part of a valid upload. The first turns the second signature from
    // "0055…" into "1055…": chunk one passes, chunk two is refused, and the reader's cause must
    // surface unchanged. With no keys stored, the caller stays unverified under
    // UnknownKeys::Unauthenticated, and streaming framing is then refused.
    const std::tuple<std::function<void(ChunkedUpload&)>, std::string, std::string> cases[] = {
        {[](ChunkedUpload& u) { u.reading->chunks[1].second[0] = '1'; }, "SignatureDoesNotMatch",
         "Streaming chunk signature does not match"},
        {[](ChunkedUpload& u) { u.reading->fail_silently = true; }, "IncompleteBody",
         "Invalid streaming body"},
        {[](ChunkedUpload& u) { u.credentials->keys.clear(); }, "AccessDenied",
         "Streaming framing requires verified credentials"},
    };
    for (const auto& item : cases) {
        // A new upload for each row, as the damage done by one row would otherwise carry over to
        // the next.
        ChunkedUpload upload;
        std::get<0>(item)(upload);
        auto got = refusal([&] { upload.authenticate(); });
        ASSERT_TRUE(got) << std::get<2>(item);
        EXPECT_EQ(got->code, std::get<1>(item));
        EXPECT_EQ(got->message, std::get<2>(item));
    }
}

}  // namespace
}  // namespace quoravin::services::iam::authentication
