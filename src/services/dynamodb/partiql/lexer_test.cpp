// The PartiQL lexer's edge cases: each statement to its tokens or its exact refusal.
#include <gtest/gtest.h>

#include "models/error.hpp"
#include "services/dynamodb/partiql/lexer.hpp"

namespace quoravin::services::dynamodb::partiql::lexer {
namespace lexer_cases {

// Flattens a result into one string so that a case is a pair of strings: `a = ?` gives `W:a S:=
// P:? E:`, and a refusal gives `error: ` and its message. Only AwsError is caught; another
// exception fails the test.
std::string listed(std::string_view text) {
    // Indexed by the numeric value of TokenKind, so the order must follow that enum.
    static const char* const kinds[] = {"W", "QN", "QT", "N", "P", "S", "E"};
    try {
        std::string out;
        for (const auto& token : tokens(text)) {
            if (!out.empty()) out += ' ';
            out += kinds[static_cast<int>(token.kind())];
            out += ':';
            out += token.text();
        }
        return out;
    } catch (const AwsError& error) {
        return "error: " + error.message;
    }
}

TEST(PartiqlLexer, GoldenTable) {
    // The wording shared by the refusals; each failing case adds its own ending, so the full
    // message is compared.
    const std::string bad = "error: Statement wasn't well formed, can't be processed: ";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", "E:"},
        {" \t\n\f\r ", "E:"},
        {"select * FROM t", "W:select S:* W:FROM W:t E:"},
        {"SELECT * FROM t;", bad + "Unexpected character: ;"},
        {"'it''s'", "QT:it's E:"},
        {"''", "QT: E:"},
        {"\"a\"\"b\"", "QN:a\"b E:"},
        {"'say \"hi\" \\'", "QT:say \"hi\" \\ E:"},
        {"'abc", bad + "Unterminated quoted text"},
        {"'abc''", bad + "Unterminated quoted text"},
        {"1.5e-3 15E2", "N:1.5e-3 N:15E2 E:"},
        {"1.", "N:1 S:. E:"},
        {".5", "S:. N:5 E:"},
        {"2e", "N:2 W:e E:"},
        {"2e+", "N:2 W:e S:+ E:"},
        {"12abc", "N:12 W:abc E:"},
        {"a$b _x", "W:a$b W:_x E:"},
        {"$a", bad + "Unexpected character: $"},
        {"a<>b a!=b <<1,2>>", "W:a S:<> W:b W:a S:!= W:b S:<< N:1 S:, N:2 S:>> E:"},
        {"!a", bad + "Unexpected character: !"},
        {"<=>", "S:<= S:> E:"},
        {"--", "S:- S:- E:"},
        {"a = ?", "W:a S:= P:? E:"},
        {"a\vb", bad + "Unexpected character: \v"},
        {"caf\xC3\xA9", bad + "Unexpected character: \xC3\xA9"},
        {"x = 'caf\xC3\xA9'", "W:x S:= QT:caf\xC3\xA9 E:"},
        {"a\xE2\x80\x83" "b", bad + "Unexpected character: \xE2\x80\x83"},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(listed(text), expected) << text;
}

// A collapsed token owns its text: it stays right after the list has moved and grown.
TEST(PartiqlLexer, CollapsedTextSurvivesMoves) {
    // The list mixes both kinds of token: the first owns its collapsed text, the second is a view
    // into the literal.
    auto list = tokens("'a''b' 'c'");
    std::vector<Token> moved = std::move(list);
    // Three tokens, counting End, become a reservation for 24, which forces a reallocation and so
    // moves each token. Short strings are commonly stored inside the string object, so a view
    // saved before the move would dangle; text() builds its view on each call instead.
    moved.reserve(moved.size() * 8);
    EXPECT_EQ(moved[0].text(), "a'b");
    EXPECT_EQ(moved[1].text(), "c");
}

}  // namespace lexer_cases
}  // namespace quoravin::services::dynamodb::partiql::lexer
