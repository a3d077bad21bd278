/*
 * Compares the MIME builder, the raw-message readers, the address checks and the template renderer
 * with exact expected output. Two helpers carry the builder tests: one builds a message from fixed
 * sender, recipients, id and time, so that its bytes can be compared literally, and the other
 * turns a thrown AwsError into text. Most tests walk a table of cases and stream the input into
 * the failure message, so a failing row can be told from its neighbours. The cases share only
 * constants and keep no state between tests, so they can run in any order.
 */
#include "services/ses/mime.hpp"

#include <gtest/gtest.h>

#include "models/error.hpp"
#include "services/ses/constants.hpp"

namespace quoravin::services::ses::mime {
namespace {

using nlohmann::json;

// Sat, 5 Dec 2026 09:04:05 UTC.
const models::date_time::Instant fixed_now{std::chrono::seconds(1796461445)};

// Gives "code: message" for an AwsError and an empty string when the call returns normally, so one
// comparison covers both acceptance and refusal. An exception of another type passes through and
// fails the test instead of being taken for a refusal.
std::string error_of(const std::function<void()>& call) {
    try {
        call();
    } catch (const AwsError& error) {
        return error.code + ": " + error.message;
    }
    return "";
}

// The id m1 shows up in the expected Message-ID and in the multipart boundaries, and fixed_now in
// the Date line. Changing either here means changing the golden strings too.
std::string build(const json& content, std::vector<std::string> reply_to = {}) {
    return simple("a@x.test", {"b@y.test", "c@y.test"}, content, "m1", reply_to, fixed_now);
}

// With only a text body the message stays a single part and has no boundary. The body is base64
// even for plain ASCII: "Hello" becomes SGVsbG8= and ends with CRLF.
TEST(SesMimeBuilder, WritesTheGoldenBytesOfATextMessage) {
    auto content = json::parse(R"({"Subject":{"Data":"Hi"},"Body":{"Text":{"Data":"Hello"}}})");
    EXPECT_EQ(build(content),
              "From: a@x.test\r\n"
              "To: b@y.test, c@y.test\r\n"
              "Subject: Hi\r\n"
              "Date: Sat, 5 Dec 2026 09:04:05 +0000\r\n"
              "Message-ID: <m1@quoravin>\r\n"
              "MIME-Version: 1.0\r\n"
              "Content-Type: text/plain; charset=UTF-8\r\n"
              "Content-Transfer-Encoding: base64\r\n"
              "\r\n"
              "SGVsbG8=\r\n");
}

// Pins the order of the optional headers: Reply-To, then custom headers, both after MIME-Version
// and before Content-Type. The non-ASCII subject becomes a base64 encoded word, where ß is the two
// UTF-8 bytes C3 9F. Text comes before HTML in the alternative, and the charset is written as the
// caller spelled it, here us-ascii.
TEST(SesMimeBuilder, WritesTheGoldenBytesOfTextAndHtml) {
    auto content = json::parse(R"({"Subject":{"Data":"Straße"},"Headers":[{"Name":"X-Trace-1",
        "Value":"7"}],"Body":{"Text":{"Data":"a"},"Html":{"Data":"<b>","Charset":"us-ascii"}}})");
    EXPECT_EQ(build(content, {"r@y.test"}),
              "From: a@x.test\r\n"
              "To: b@y.test, c@y.test\r\n"
              "Subject: =?UTF-8?B?U3RyYcOfZQ==?=\r\n"
              "Date: Sat, 5 Dec 2026 09:04:05 +0000\r\n"
              "Message-ID: <m1@quoravin>\r\n"
              "MIME-Version: 1.0\r\n"
              "Reply-To: r@y.test\r\n"
              "X-Trace-1: 7\r\n"
              "Content-Type: multipart/alternative; boundary=\"quoravin-alt-m1\"\r\n"
              "\r\n"
              "--quoravin-alt-m1\r\n"
              "Content-Type: text/plain; charset=UTF-8\r\n"
              "Content-Transfer-Encoding: base64\r\n"
              "\r\n"
              "YQ==\r\n"
              "--quoravin-alt-m1\r\n"
              "Content-Type: text/html; charset=us-ascii\r\n"
              "Content-Transfer-Encoding: base64\r\n"
              "\r\n"
              "PGI+\r\n"
              "--quoravin-alt-m1--\r\n");
}

// The first attachment leaves out its type and disposition and gets application/octet-stream and
// attachment. The second gives both but no ContentId, so it has no Content-ID line. Its empty
// content writes no base64 line at all: the closing boundary follows directly on the blank line.
TEST(SesMimeBuilder, WritesTheGoldenBytesOfAnAttachment) {
    auto content = json::parse(R"({"Subject":{"Data":"Hi"},"Body":{"Text":{"Data":"a"}},
        "Attachments":[{"FileName":"f.bin","RawContent":"AAE=","ContentId":"c1"},
                       {"FileName":"g.png","RawContent":"","ContentType":"image/png",
                        "ContentDisposition":"INLINE"}]})");
    auto message = build(content);
    // Cuts off the leading headers, which the text test already pins. If the multipart header were
    // absent, find would give npos and substr would throw, which also fails the test.
    auto body = message.substr(message.find("Content-Type: multipart/mixed"));
    EXPECT_EQ(body,
              "Content-Type: multipart/mixed; boundary=\"quoravin-mixed-m1\"\r\n"
              "\r\n"
              "--quoravin-mixed-m1\r\n"
              "Content-Type: text/plain; charset=UTF-8\r\n"
              "Content-Transfer-Encoding: base64\r\n"
              "\r\n"
              "YQ==\r\n"
              "--quoravin-mixed-m1\r\n"
              "Content-Type: application/octet-stream; name=\"f.bin\"\r\n"
              "Content-Disposition: attachment; filename=\"f.bin\"\r\n"
              "Content-Transfer-Encoding: base64\r\n"
              "Content-ID: <c1>\r\n"
              "\r\n"
              "AAE=\r\n"
              "--quoravin-mixed-m1\r\n"
              "Content-Type: image/png; name=\"g.png\"\r\n"
              "Content-Disposition: inline; filename=\"g.png\"\r\n"
              "Content-Transfer-Encoding: base64\r\n"
              "\r\n"
              "--quoravin-mixed-m1--\r\n");
    EXPECT_TRUE(message.starts_with("From: a@x.test\r\n"));
}

// 57 bytes are 19 groups of three and encode to 19 * 4 = 76 characters, which fill one line. The
// 58th byte needs a padded group of four characters, which goes on a second line.
TEST(SesMimeBuilder, Writes57BytesAsOneBase64LineAnd58AsTwo) {
    for (auto [size, lines] : {std::pair{57, 1}, std::pair{58, 2}}) {
        const std::string data(size, 'x');
        auto entity = part("text/plain", &data, nullptr);
        // The first blank line ends the part's headers; adding 4 steps over its CRLF CRLF to the
        // first encoded character.
        auto encoded = entity.substr(entity.find("\r\n\r\n") + 4);
        auto count = 0;
        // Counts line ends, not lines: the last encoded line must also close with CRLF to reach
        // the expected number. Moving on by 2 skips the CRLF just found, without which the loop
        // would find it again forever.
        for (std::size_t at = 0; (at = encoded.find("\r\n", at)) != std::string::npos; at += 2) {
            ++count;
        }
        EXPECT_EQ(count, lines) << size;
        // Holds for both sizes, since the first line is full in each; a build that broke the 58
        // bytes at another column would pass the count but fail here.
        EXPECT_EQ(encoded.find("\r\n"), 76u) << size;
    }
}

// Each refused row spoils one thing in otherwise acceptable content, so the expected error can be
// pinned to that one check. Header names are compared with the reserved ones without regard to
// case, as content-TYPE shows.
TEST(SesMimeBuilder, RefusesBadContentWithItsError) {
    // A member without its enclosing braces, to be spliced into the rows below. Used alone it
    // would not parse as JSON.
    const std::string text = R"("Body":{"Text":{"Data":"a"}})";
    struct Case {
        std::string content;
        std::string error;
    };
    // The row with an empty error is the accepted twin of the one after it: "AA==" is complete
    // base64, while "AA" lacks its padding. The last row refuses the disposition "inline" in lower
    // case, where the attachment test has "INLINE" accepted.
    const Case cases[] = {
        {R"({"Body":{"Text":{"Data":"a"}}})", "BadRequestException: Subject.Data is required"},
        {R"({"Subject":{"Data":"a\r\nBcc: x@y.test"},)" + text + "}",
         "BadRequestException: MIME header injection is forbidden"},
        {R"({"Subject":{"Data":"s"},"Headers":[{"Value":"v"}],)" + text + "}",
         "BadRequestException: Header name required"},
        {R"({"Subject":{"Data":"s"},"Headers":[{"Name":"X-A"}],)" + text + "}",
         "BadRequestException: Header value required"},
        {R"({"Subject":{"Data":"s"},"Headers":[{"Name":"X_A","Value":"v"}],)" + text + "}",
         "BadRequestException: Invalid or reserved custom MIME header"},
        {R"({"Subject":{"Data":"s"},"Headers":[{"Name":"content-TYPE","Value":"v"}],)" + text + "}",
         "BadRequestException: Invalid or reserved custom MIME header"},
        {R"({"Subject":{"Data":"s"},"Headers":[{"Name":"X-A","Value":"v\r\nTo: z"}],)" + text + "}",
         "BadRequestException: MIME header injection is forbidden"},
        {R"({"Subject":{"Data":"s"},"Body":{}})",
         "BadRequestException: Text or HTML body is required"},
        {R"({"Subject":{"Data":"s"},"Body":{"Text":{"Data":1}}})",
         "BadRequestException: Message body Data must be a string"},
        {R"({"Subject":{"Data":"s"},"Body":{"Text":{"Data":"a","Charset":"ISO-8859-1"}}})",
         "UnsupportedOperation: Only UTF-8 and ASCII message charsets are implemented"},
        {R"({"Subject":{"Data":"s"},"Body":{"Text":{"Data":"é","Charset":"ascii"}}})",
         "BadRequestException: Non-ASCII text in ASCII body"},
        {R"({"Subject":{"Data":"s"},)" + text + R"(,"Attachments":[{"RawContent":""}]})",
         "BadRequestException: Attachment FileName required"},
        {R"({"Subject":{"Data":"s"},)" + text +
             R"(,"Attachments":[{"FileName":"a\"b","RawContent":""}]})",
         "BadRequestException: Invalid attachment filename"},
        {R"({"Subject":{"Data":"s"},)" + text + R"(,"Attachments":[{"FileName":"f"}]})",
         "BadRequestException: Attachment RawContent required"},
        {R"({"Subject":{"Data":"s"},)" + text +
             R"(,"Attachments":[{"FileName":"f","RawContent":"AA=="}]})",
         ""},
        {R"({"Subject":{"Data":"s"},)" + text +
             R"(,"Attachments":[{"FileName":"f","RawContent":"AA"}]})",
         "BadRequestException: Attachment must be base64"},
        {R"({"Subject":{"Data":"s"},)" + text +
             R"(,"Attachments":[{"FileName":"f","RawContent":"AA==","ContentDisposition":"inline"}]})",
         "BadRequestException: Invalid attachment disposition"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(error_of([&] { build(json::parse(c.content)); }), c.error) << c.content;
    }
    // Reply-To reaches the builder as an argument and not through the JSON, so its injection check
    // needs a case of its own. The content is valid here, which leaves the CRLF in the address as
    // the only cause of refusal.
    auto plain = json::parse(R"({"Subject":{"Data":"s"},)" + text + "}");
    EXPECT_EQ(error_of([&] { build(plain, {"x@y.test\r\nBcc: z@y.test"}); }),
              "BadRequestException: MIME header injection is forbidden");
    // The spelling utf8, without a hyphen, is accepted as a charset, and the same é that an ASCII
    // body refuses passes under it.
    auto utf8 =
        json::parse(R"({"Subject":{"Data":"s"},"Body":{"Text":{"Data":"é","Charset":"utf8"}}})");
    EXPECT_EQ(error_of([&] { build(utf8); }), "");
}

// The NUL row gives its length, 24, because a string built from the literal alone would end at the
// NUL and lose the bytes under test. The length rows sit on the limit: 999 characters and CRLF
// pass, 1000 and CRLF are refused, and 1000 at the very end of the message, with no line end,
// pass.
TEST(SesMimeRaw, ValidatesRawMessages) {
    const std::string head = "From: a@x.test\r\nSubject: s\r\n\r\n";
    struct Case {
        std::string raw;
        std::string error;
    };
    const Case cases[] = {
        {head + "body", ""},
        {"From: a@x.test\nSubject: s\n\nbody", "Raw MIME requires CRLF headers and body separator"},
        {std::string("From: a@x.test\r\nX: \0\r\n\r\n", 24), "Raw MIME headers contain NUL"},
        {head + std::string(999, 'a') + "\r\n", ""},
        {head + std::string(1000, 'a') + "\r\n", "Raw MIME line exceeds 1000 octets"},
        {head + std::string(1000, 'a'), ""},
        {"To: b@y.test\r\n\r\n", "Raw MIME From header is required"},
        {"From: a@x.test\r\nno colon\r\n\r\n", "Malformed MIME header"},
        {"From: a@x.test\r\nSubject: a\r\n b\r\n\r\n", ""},
    };
    for (const auto& c : cases) {
        auto error = error_of([&] { validate_raw(c.raw); });
        // The table leaves out the code shared by all refusals, and it is put back here. An empty
        // error must stay empty, or the accepted rows would wait for a bare prefix.
        EXPECT_EQ(error, c.error.empty() ? "" : "BadRequestException: " + c.error) << c.raw;
    }
}

// An empty optional means that the header was not found. Names match without regard to case but
// need the colon directly after them, so "From :" is not From. Folded lines are joined with one
// space and trimmed. A line with no colon is skipped, yet a continuation after it still joins the
// last real header: "To: x", "no colon", " more" reads as "x more".
TEST(SesMimeRaw, ReadsOneHeader) {
    struct Case {
        std::string raw;
        std::string name;
        std::optional<std::string> value;
    };
    const Case cases[] = {
        {"Subject: a\r\n b\r\nTo: x\r\n\r\nSubject: body", "Subject", "a b"},
        {"from: a@x.test\r\n\r\n", "From", "a@x.test"},
        {"From : a@x.test\r\n\r\n", "From", std::nullopt},
        {" cont\r\nTo:  x \r\n\tlast \r\n\r\n", "to", "x last"},
        {"To: x\r\nno colon\r\n more\r\n\r\n", "To", "x more"},
        {"To: x", "To", "x"},
        {"\r\n\r\nTo: x", "To", std::nullopt},
        // No header lines at all: the body's lines are no headers.
        {"\r\nTo: x\r\n\r\n", "To", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(header(c.raw, c.name), c.value) << c.raw;
}

// Addresses are gathered from From, Sender and Return-Path, while To and the body add none. A
// comma inside a quoted display name does not split the list, and a repeated address is kept once,
// at its first place. No author header at all gives an empty list, not an error.
TEST(SesMimeRaw, ReadsEveryAuthor) {
    struct Case {
        std::string raw;
        std::vector<std::string> authors;  // or the refusal's message
    };
    const Case cases[] = {
        {"From: A <a@x.test>\r\n\r\nFrom: body@x.test", {"a@x.test"}},
        {"From: \"Last, First\" <a@x.test>, b@y.test\r\nSender: s@x.test\r\n"
         "Return-Path: <r@z.test>\r\n\r\n",
         {"a@x.test", "b@y.test", "s@x.test", "r@z.test"}},
        // A second From header, folded; one address twice; a null return path.
        {"From: a@x.test\r\nTo: t@x.test\r\nfrom: c@x.test,\r\n a@x.test\r\n"
         "Return-Path: <>\r\n\r\n",
         {"a@x.test", "c@x.test"}},
        {"From: not an address\r\n\r\n", {"Invalid email address"}},
        {"To: t@x.test\r\n\r\n", {}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> got;
        try {
            got = author_addresses(c.raw);
        } catch (const AwsError& error) {
            // A refusal becomes a list holding just its message, so that one comparison serves
            // both kinds of row. A message has no @ and can't be mistaken for an expected address.
            got = {error.message};
        }
        EXPECT_EQ(got, c.authors) << c.raw;
    }
}

// Only the header block is edited, so a Bcc line in the body survives. Bare LF line ends among the
// headers come out as CRLF. Without a CRLF blank line there is no header block to edit, and the
// text comes back unchanged.
TEST(SesMimeRaw, StripsBccLinesWithTheirContinuations) {
    struct Case {
        std::string raw;
        std::string stripped;
    };
    const Case cases[] = {
        {"From: a\r\nBCC: b\r\n c\r\n\td\r\nTo: e\r\n\r\nBcc: body\r\n",
         "From: a\r\nTo: e\r\n\r\nBcc: body\r\n"},
        {"From: a\nbcc:b\nBcc : kept\n\r\n\r\nx", "From: a\r\nBcc : kept\r\n\r\n\r\nx"},
        {"Bcc: b\nno separator", "Bcc: b\nno separator"},
        // Only Bcc lines: the message keeps its empty line, and its body stays a body.
        {"bcc: b\r\n\r\nBcc: c\r\n\r\n", "\r\nBcc: c\r\n\r\n"},
        {"\r\nBcc: c\r\n\r\nx", "\r\nBcc: c\r\n\r\nx"},
    };
    for (const auto& c : cases) EXPECT_EQ(strip_bcc(c.raw), c.stripped) << c.raw;
}

// Pairs of rows mark the edges. A local part may have 64 characters but not 65. Spaces around a
// bare address are trimmed, but a space after the closing bracket is refused, and so is a trailing
// CRLF. The NUL row needs its explicit length of 14 to keep the bytes after the NUL.
TEST(SesMimeAddress, ParsesAddressesAndDomains) {
    struct Case {
        std::string text;
        std::string result;  // the address, or the error message
    };
    const Case cases[] = {
        {"Ann Lee <Ann@Example.test>", "Ann@Example.test"},
        {"  a@x.test ", "a@x.test"},
        {"Ann <a@x.test> ", "Invalid display address"},
        {"Ann <", "Invalid display address"},
        {"a b@x.test", "Invalid email address"},
        {std::string(65, 'a') + "@x.test", "Invalid email address"},
        {std::string(64, 'a') + "@x.test", std::string(64, 'a') + "@x.test"},
        {"a@b@x.test", "Invalid email address"},
        {"@x.test", "Invalid email address"},
        {"a(b@x.test", "Invalid email address"},
        {"é@x.test", "Invalid email address"},
        {"a@x.test\r\n", "Invalid email address"},
        {std::string("A\0B <a@x.test>", 14), "Invalid email address"},
        {"a@localhost", "Invalid domain"},
    };
    for (const auto& c : cases) {
        std::string result;
        try {
            result = address(c.text);
        } catch (const AwsError& error) {
            result = error.message;
            EXPECT_EQ(error.status, 400);
        }
        EXPECT_EQ(result, c.result) << c.text;
    }
}

// A label may have 63 characters but not 64. For the whole name, three labels of 63, three dots
// and a last label of 61 make 189 + 3 + 61 = 253, which is accepted; one more character is
// refused. At least two labels are needed, and a trailing dot counts as an empty one.
TEST(SesMimeAddress, ChecksDomains) {
    const std::string label63(63, 'a');
    const std::pair<std::string, bool> cases[] = {
        {"example.test", true},
        {"Mail-1.EXAMPLE.test", true},
        {"example", false},
        {"example.test.", false},
        {"-a.test", false},
        {"a-.test", false},
        {"a..test", false},
        {"a_b.test", false},
        {std::string(63, 'a') + ".test", true},
        {std::string(64, 'a') + ".test", false},
        {label63 + "." + label63 + "." + label63 + "." + std::string(61, 'd'), true},
        {label63 + "." + label63 + "." + label63 + "." + std::string(62, 'd'), false},
    };
    for (const auto& [domain, valid] : cases) {
        EXPECT_EQ(error_of([&] { validate_domain(domain); }),
                  valid ? "" : "BadRequestException: Invalid domain")
            << domain;
    }
}

// Replacement is a single pass: the value of t is itself a placeholder and comes out as written. A
// path that ends in an object or null fails just like an absent one. Braces that form no valid
// placeholder are copied, so {{{name}}} keeps its outer pair and gives {Ann}.
TEST(SesTemplateRender, ReplacesPlaceholders) {
    const auto data =
        R"({"name":"Ann","n":3,"ok":true,"nil":null,"a":{"b":{"c":"deep"}},"t":"{{name}}"})";
    struct Case {
        std::string text;
        std::string rendered;  // or the error code
    };
    const Case cases[] = {
        {"Hi {{name}}", "Hi Ann"},
        {"{{ name\t}}/{{n}}/{{ok}}", "Ann/3/true"},
        {"{{a.b.c}}", "deep"},
        {"{{a.b}}", "MissingRenderingAttribute"},
        {"{{nil}}", "MissingRenderingAttribute"},
        {"{{absent}}", "MissingRenderingAttribute"},
        {"{{na me}} {name} {{{name}}}", "{{na me}} {name} {Ann}"},
        {"{{t}}", "{{name}}"},
    };
    for (const auto& c : cases) {
        std::string rendered;
        try {
            rendered = render(json{{"Subject", c.text}}, data)["Subject"]["Data"];
        } catch (const AwsError& error) {
            rendered = error.code;
        }
        EXPECT_EQ(rendered, c.rendered) << c.text;
    }
}

// Members that are null, absent or not strings are left out of the result instead of failing,
// while Attachments are passed on untouched. The data must be a JSON object, and an array gets a
// different message from text that does not parse.
TEST(SesTemplateRender, BuildsContentAndRefusesBadData) {
    auto record = json{{"Subject", "S {{x}}"},
                       {"Text", "T"},
                       {"Html", nullptr},
                       {"Attachments", json::array({1})}};
    EXPECT_EQ(render(record, R"({"x":"1"})"),
              json::parse(R"({"Subject":{"Data":"S 1","Charset":"UTF-8"},
                  "Body":{"Text":{"Data":"T","Charset":"UTF-8"}},"Attachments":[1]})"));
    EXPECT_EQ(render(json{{"Text", 1}}, "{}"), json::parse(R"({"Subject":{},"Body":{}})"));
    EXPECT_EQ(error_of([&] {
                  render(json{{"Text", "x"}}, "[1]");
              }),
              "BadRequestException: Template data must be an object");
    EXPECT_EQ(error_of([&] {
                  render(json{{"Text", "x"}}, "{");
              }),
              "BadRequestException: Template data must be valid JSON");
}

// The template stays tiny, 64 placeholders of 5 characters, while its output reaches the limit, so
// the part and data limits can't be what stops it.
TEST(SesTemplateRender, StopsAtTheBoundsOfPartsDataAndTheRenderedMessage) {
    // 10 MB exactly renders; one byte more stops the render.
    const std::string fill(160 * 1024, 'x');
    const auto data = json{{"a", fill}}.dump();
    const auto rendered = [&](const std::string& subject, const std::string& text) {
        return error_of([&] { render(json{{"Subject", subject}, {"Text", text}}, data); });
    };
    std::string text;
    for (int i = 0; i < 64; ++i) text += "{{a}}";
    // Ties the fill to the limit: 64 * 163840 = 10485760. If the constant changes, the test stops
    // here, since the cases below would no longer sit on the edge.
    ASSERT_EQ(64 * fill.size(), max_rendered_bytes);
    EXPECT_EQ(rendered("", text), "");
    // Subject and text count towards one total, so a single character in the subject is enough to
    // pass the limit.
    EXPECT_EQ(rendered("s", text), "BadRequestException: Message exceeds SES size limit");
    EXPECT_EQ(rendered("", text + "z"), "BadRequestException: Message exceeds SES size limit");
    EXPECT_EQ(rendered("", std::string(max_template_part_bytes + 1, 'p')),
              "BadRequestException: Template part exceeds 500 KB");
    // The value alone has the permitted length, and the 8 characters of {"a":""} around it push
    // the document over. The template has no placeholder, so the data is measured even when
    // nothing uses it.
    EXPECT_EQ(error_of([&] {
                  render(json{{"Subject", "s"}},
                         json{{"a", std::string(max_template_data_bytes, 'd')}}.dump());
              }),
              "BadRequestException: Template data exceeds 256 KB");
}

}  // namespace
}  // namespace quoravin::services::ses::mime
