/*
 * Checks the URL parser through parse, href and the parsed fields. One table pairs input texts
 * with the serialisation expected or with a failure, a second test reads the parts of a parsed URL
 * one by one, and a third tries the bound on input length. The tests share no state and can run in
 * any order.
 */
#include "models/url/url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace quoravin::models::url {
namespace {

// Examples from the URL Standard and its test corpus: input and serialisation (href), or
// nothing when parsing fails.
TEST(UrlParse, SerialisesAsTheStandardDoes) {
    const struct {
        // One literal is split after \xBC because the hexadecimal escape would otherwise take the
        // following "c" as a further digit.
        const char* input;
        // Of equally long zero runs in an IPv6 host the first is shortened: 1:0:0:2::3:0 means
        // 1:0:0:2:0:0:3:0, expected back as 1::2:0:0:3:0.
        std::optional<std::string> href;
    } cases[] = {
        {"https://example.com", "https://example.com/"},
        {"HTTPS://EXAMPLE.com:443/", "https://example.com/"},
        {"https:\\\\example.com\\a\\b", "https://example.com/a/b"},
        {"https:example.com/x", "https://example.com/x"},
        {"https:////example.com///", "https://example.com///"},
        {"  https://ex.com/a\tb\n  ", "https://ex.com/ab"},
        {"https://ex%41mple.com/", "https://example.com/"},
        {"https://0x7f.1/", "https://127.0.0.1/"},
        {"https://0177.0.0.01/", "https://127.0.0.1/"},
        {"https://2130706433/", "https://127.0.0.1/"},
        {"https://1.2.3.4.5/", std::nullopt},
        {"https://256.0.0.1/", std::nullopt},
        {"https://1.2.3.09/", std::nullopt},
        {"https://foo.0x/", std::nullopt},
        {"https://foo.09a/", "https://foo.09a/"},
        {"https://[::1]:8080/", "https://[::1]:8080/"},
        {"https://[0:0:0:0:0:ffff:7f00:1]/", "https://[::ffff:7f00:1]/"},
        {"https://[::ffff:127.0.0.1]/", "https://[::ffff:7f00:1]/"},
        {"https://[1:0:0:2::3:0]/", "https://[1::2:0:0:3:0]/"},
        {"https://[::1/", std::nullopt},
        {"https://[1::2::3]/", std::nullopt},
        {"https://b\xC3\xBC" "cher.de/", "https://xn--bcher-kva.de/"},
        {"https://\xE2\x98\x83.net/", "https://xn--n3h.net/"},
        {"https://EXAMPLE.COM./", "https://example.com./"},
        {"https://a b.com/", std::nullopt},
        {"https://a%20b.com/", std::nullopt},
        {"https://a<b.com/", std::nullopt},
        {"https://a%25b.com/", std::nullopt},
        {"https://xn--/", std::nullopt},
        {"https:///", std::nullopt},
        {"https://@x.com/", "https://x.com/"},
        {"https://u:p@x.com/", "https://u:p@x.com/"},
        {"https://u@v@x.com/", "https://u%40v@x.com/"},
        {"https://x.com:65536/", std::nullopt},
        {"https://x.com:8a/", std::nullopt},
        {"https://x.com:/", "https://x.com/"},
        {"https://x.com/a/./b/../c", "https://x.com/a/c"},
        {"https://x.com/a/%2e%2E/b/%2e", "https://x.com/b/"},
        {"https://x.com/../../a", "https://x.com/a"},
        {"https://x.com/a b<\"{}^`", "https://x.com/a%20b%3C%22%7B%7D%5E%60"},
        {"https://x.com/?", "https://x.com/?"},
        {"https://x.com/#", "https://x.com/#"},
        {"https://x.com/?a'b#c d", "https://x.com/?a%27b#c%20d"},
        {"foo://x.com/?a'b", "foo://x.com/?a'b"},
        {"mailto:Someone@Example.com", "mailto:Someone@Example.com"},
        {"foo://Ex%41mple/", "foo://Ex%41mple/"},
        {"foo://a b/", std::nullopt},
        {"foo://", "foo://"},
        {"urn:a:b", "urn:a:b"},
        {"", std::nullopt},
        {"example.com", std::nullopt},
        {"1https://x.com", std::nullopt},
        {"file:///etc/passwd", std::nullopt},
    };
    for (const auto& c : cases) {
        // Names the input in a failure message, as all rows share the same assertions.
        SCOPED_TRACE(c.input);
        const auto parsed = parse(c.input);
        // Must come before the href comparison: once both sides agree, a parsed value implies that
        // c.href holds one and may be dereferenced.
        ASSERT_EQ(parsed.has_value(), c.href.has_value());
        if (parsed) {
            EXPECT_EQ(parsed->href(), *c.href);
        }
    }
}

TEST(UrlParse, KeepsThePartsApart) {
    const auto url = parse("HTTPS://u:p@Ex.com:8443/a/b/?q=1#f");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->scheme, "https");
    EXPECT_EQ(url->username, "u");
    EXPECT_EQ(url->password, "p");
    EXPECT_EQ(url->host, "ex.com");
    // 8443 is kept because it is not the default of https; the table's row with 443 loses its
    // port.
    EXPECT_EQ(url->port, 8443);
    EXPECT_EQ(url->path_text(), "/a/b/");
    EXPECT_EQ(url->query, "q=1");
    EXPECT_EQ(url->fragment, "f");

    const auto bare = parse("https://ex.com");
    ASSERT_TRUE(bare);
    // Absent parts must read as no value, not as empty or zero, while the path is "/" even though
    // the input has none.
    EXPECT_FALSE(bare->port);
    EXPECT_FALSE(bare->query);
    EXPECT_FALSE(bare->fragment);
    EXPECT_EQ(bare->path_text(), "/");
}

TEST(UrlParse, RefusesTextsPastTheBound) {
    // The prefix has 14 characters, so the text is 14 past max_input.
    std::string text = "https://x.com/" + std::string(max_input, 'a');
    EXPECT_FALSE(parse(text));
}

}  // namespace
}  // namespace quoravin::models::url
