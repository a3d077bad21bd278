/*
 * Checks that a sealed position comes back unchanged and that altered texts are refused. The
 * helpers take a token apart into a flat document and put it together again in two ways: with the
 * old check kept, which must fail, or with a new check made under the real key. The second way
 * gets bad members past the check, so that the validation of each member is reached.
 */
#include "services/dynamodb/streams/iterators.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "models/aws/paging.hpp"
#include "models/base64.hpp"
#include "test_support/refusal.hpp"

namespace quoravin::services::dynamodb::streams::iterators {
namespace {

using nlohmann::json;

// Exactly 32 characters, so nothing is cut or padded.
const auto key = IteratorKey::of("a key of thirty-two bytes, fixed");
const std::string arn =
    "arn:aws:dynamodb:us-east-1:000000000000:table/Music/stream/2026-03-01T08:15:30.250";

// The issue time is a whole number of milliseconds, the same moment as in the ARN and the shard
// id, so it survives the round trip exactly.
IteratorToken token() {
    return {arn, "shardId-00000001772352930250-8dec8e9f", 7,
            clock::WallTime(std::chrono::milliseconds(1'772'352'930'250))};
}

// A token's position with its check as "mac", and back: a token of the kit's whose position is
// the document's other members, under the document's "mac" when it has one.
json document_of(const std::string& text) {
    // The kit's token holds the position under "at" and its check under "check"; the check moves
    // in beside the members so that a test edits one flat object.
    const auto token = json::parse(*models::base64::decode_url(text));
    auto document = token["at"];
    document["mac"] = token["check"];
    return document;
}
// Puts the document back without computing anything: a changed member keeps its old check, and a
// document without "mac" yields a token without "check".
std::string text_of(json document) {
    json token = json::object();
    if (document.contains("mac")) token["check"] = document["mac"];
    document.erase("mac");
    token["at"] = std::move(document);
    return models::base64::encode_url(token.dump());
}

// The document with a check made under the key for its other members, as the server would seal
// it.
std::string resealed(json document) {
    // The old check must go first, or it would be sealed as one more member of the position.
    document.erase("mac");
    return models::aws::paging::issue(sealing_scope(key), document);
}

TEST(IteratorToken, DecodesOnlyWhatItSealed) {
    const auto text = token().encode(key);
    const auto document = document_of(text);
    EXPECT_EQ(document["after"], "000000000000000000007");
    EXPECT_EQ(document["issued"], 1'772'352'930'250);
    EXPECT_EQ(document["shardId"], token().shard_id);
    EXPECT_EQ(document["streamArn"], arn);
    const auto back = IteratorToken::decode(text, key);
    EXPECT_EQ(back.stream_arn, arn);
    EXPECT_EQ(back.shard_id, token().shard_id);
    EXPECT_EQ(back.after, 7u);
    EXPECT_EQ(back.issued, token().issued);

    auto other_stream = document;
    other_stream["streamArn"] = arn + "x";
    auto no_mac = document;
    no_mac.erase("mac");
    auto fraction = document;
    fraction["issued"] = 1.5;
    auto too_late = document;
    // Fits 64 bits as milliseconds, but not once counted in nanoseconds.
    too_late["issued"] = std::numeric_limits<std::int64_t>::max();
    auto past_64_bits = document;
    // Two to the power of 64, the smallest number that no longer fits the position.
    past_64_bits["after"] = "18446744073709551616";
    auto shard_number = document;
    shard_number["shardId"] = 7;
    // Texts that are malformed, mis-sealed or too long fail before any member is read. The
    // resealed ones hold a valid check and so fail on the one member that was changed.
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"abc", "not base64"},
        {models::base64::encode("[1]"), "not an object"},
        {models::base64::encode(R"({"a":{"b":1}})"), "nested"},
        {text_of(other_stream), "another stream under the old mac"},
        {text_of(no_mac), "no mac"},
        {token().encode(IteratorKey::of("another key")), "another key"},
        {resealed(fraction), "issued 1.5"},
        {resealed(too_late), "issued past the clock's range"},
        {resealed(past_64_bits), "after past 64 bits"},
        {resealed(shard_number), "a shard id that is no text"},
        {std::string(max_iterator_text + 4, 'A'), "too long"},
    };
    // All cases expect the identical code, message and status, whichever step refuses them.
    for (const auto& [text, why] : refused) {
        EXPECT_EQ(test_support::refusal_of([&] { IteratorToken::decode(text, key); }),
                  (test_support::Refusal{"ValidationException", "Invalid ShardIterator", 400}))
            << why;
    }
    // Members beside the four do not matter once the check holds.
    auto extra = document;
    extra["note"] = "x";
    EXPECT_EQ(IteratorToken::decode(resealed(extra), key).after, 7u);
    // Negative times are times.
    auto early = document;
    // Goes through the signed branch of the range check, where the lower bound applies.
    early["issued"] = -5;
    EXPECT_EQ(clock::millis(IteratorToken::decode(resealed(early), key).issued), -5);
}

}  // namespace
}  // namespace quoravin::services::dynamodb::streams::iterators
