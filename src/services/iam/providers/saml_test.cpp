/*
 * Builds SAML metadata as text and checks what parse_metadata returns or the message it refuses
 * with, then covers the provider name check and the generated UUID. Documents are assembled from
 * the inside out: a key element goes into an identity provider descriptor, which goes into a
 * padded document that binds the prefixes used by the inner parts. No directory or storage is
 * needed, as the functions under test work on their arguments or on random bytes.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "models/base64.hpp"
#include "test_support/error_of.hpp"
#include "services/iam/providers/providers.hpp"

namespace quoravin::services::iam::providers {
namespace {

using test_support::error_of;

// Two self-signed EC certificates (DER, base64).
const std::string first_certificate =
    "MIIBdDCCARmgAwIBAgIUMDWnZtlSIH/UnCG7rcEK+8iwm1kwCgYIKoZIzj0EAwIwDzENMAsGA1UEAwwEaWRwMTAeFw0y"
    "NjEyMTcxNTU4MzlaFw0yNjEyMTgxNTU4MzlaMA8xDTALBgNVBAMMBGlkcDEwWTATBgcqhkjOPQIBBggqhkjOPQMBBwNC"
    "AATT4dyRZh6hl5SM0RaeLSYBMiQP5puHb6T6xDz3GG+/kHo/A/Ye3dNvbLUrIFXXj6R8OmhJxxZXLBuu14UAEqwlo1Mw"
    "UTAdBgNVHQ4EFgQU7r7mWJZI6vXUtXFUAgJmPwQ8u/QwHwYDVR0jBBgwFoAU7r7mWJZI6vXUtXFUAgJmPwQ8u/QwDwYD"
    "VR0TAQH/BAUwAwEB/zAKBggqhkjOPQQDAgNJADBGAiEAhKYIjPioYzhDbtKgxgnkq845q48P5p3IGU/1mGMVCT4CIQDx"
    "6hBDd/weteRW73gaPX8UFrEaT0FALAqFGAP4zmXe2A==";
const std::string second_certificate =
    "MIIBczCCARmgAwIBAgIUD4wVwUYsYmU7oT7EOEtODbQ5BuQwCgYIKoZIzj0EAwIwDzENMAsGA1UEAwwEaWRwMjAeFw0y"
    "NjEyMTcxNTU4MzlaFw0yNjEyMTgxNTU4MzlaMA8xDTALBgNVBAMMBGlkcDIwWTATBgcqhkjOPQIBBggqhkjOPQMBBwNC"
    "AAQo8A0ZwAP9zicYol8qiuzOajJr0x+Hcikh380XkPGrTB0Lv+CTjK03wBxKpSPcS1cXL/sJbkh8lrd1+WoUglVdo1Mw"
    "UTAdBgNVHQ4EFgQU2/OYBJU0cyJHWR/Ey8aSGVT6OhUwHwYDVR0jBBgwFoAU2/OYBJU0cyJHWR/Ey8aSGVT6OhUwDwYD"
    "VR0TAQH/BAUwAwEB/zAKBggqhkjOPQQDAgNIADBFAiAQCCwux57hN6nZSHJNp15afLqgGCQoSVAC7IdIBeUZ3gIhAKom"
    "bjI82Ggwz9XYZcUzlD4pekloYeXbp14RxVGKrYEn";

constexpr const char* md = "urn:oasis:names:tc:SAML:2.0:metadata";
constexpr const char* saml2 = "urn:oasis:names:tc:SAML:2.0:protocol";

// `use` is the whole attribute with its leading space, so passing "" leaves the attribute out. The
// md and ds prefixes are not bound here; the text is well formed only inside document().
std::string key(const std::string& certificate, const std::string& use = " use=\"signing\"") {
    return "<md:KeyDescriptor" + use +
           "><ds:KeyInfo><ds:X509Data><ds:X509Certificate>" + certificate +
           "</ds:X509Certificate></ds:X509Data></ds:KeyInfo></md:KeyDescriptor>";
}

// `protocols` is written unescaped into the attribute, so it must not contain a double quote.
std::string idp(const std::string& keys, const std::string& protocols = saml2) {
    return "<md:IDPSSODescriptor protocolSupportEnumeration=\"" + protocols + "\">" + keys +
           "</md:IDPSSODescriptor>";
}

// A metadata document of exactly `size` bytes: the root (with the md and ds prefixes bound)
// around `body`, padded with a comment.
std::string document(const std::string& body, std::size_t size = 1200,
                     const std::string& root_attributes = " entityID=\"https://idp.example\"",
                     const std::string& root = "md:EntityDescriptor",
                     const std::string& prologue = "<?xml version=\"1.0\"?>\n") {
    // `root_attributes` follows a closing quote directly and so must start with a space when it is
    // not empty.
    const std::string open = prologue + "<" + root + " xmlns:md=\"" + md +
                             "\" xmlns:ds=\"http://www.w3.org/2000/09/xmldsig#\"" +
                             root_attributes + ">" + body;
    const std::string close = "</" + root + ">";
    // The 7 counts the comment marks, four characters to open and three to close. If the content
    // alone exceeds `size`, no padding is added and the document is longer: three certificates of
    // 504 characters do not fit in 1200.
    const std::size_t bare = open.size() + close.size() + 7;
    return open + "<!--" + std::string(size > bare ? size - bare : 0, 'p') + "-->" + close;
}

// Keeps the message only, as that is what tells one refusal from another.
std::string rejection(const std::string& text) {
    return error_of([&] { parse_metadata(text); }).message;
}

TEST(SamlMetadata, AcceptsOneIdentityProviderWithSigningCertificates) {
    // The second key has no `use` attribute and still counts as signing. The third repeats the
    // first certificate, so A, B, A comes back as A, B.
    const auto two = parse_metadata(document(
        idp(key(first_certificate) + key(second_certificate, "") + key(first_certificate))));
    EXPECT_EQ(two.certificates, (std::vector<std::string>{first_certificate, second_certificate}));
    EXPECT_FALSE(two.valid_until);

    // Any prefix bound to the namespace, or the default namespace; a certificate broken over
    // indented lines; SAML 1.1 beside 2.0 on two lines.
    std::string folded;
    // Cuts the 504 characters into eight lines of at most 64, each preceded by a line break and
    // six spaces. The parser must return the text unfolded.
    for (std::size_t at = 0; at < first_certificate.size(); at += 64) {
        folded += "\n      " + first_certificate.substr(at, 64);
    }
    std::string prefixed = document(idp(key(folded)), 1200, " entityID=\"e\"", "x:EntityDescriptor");
    // The declaration reads xmlns:md= and has no colon after the prefix, so the loop below would
    // miss it; it is renamed here on its own.
    prefixed.replace(prefixed.find("xmlns:md"), 8, "xmlns:x");
    // Ends because the replacement "x:" never contains "md:". The five replacements shorten the
    // document from 1200 to 1195 bytes, still above the minimum of 1000.
    for (auto at = prefixed.find("md:"); at != std::string::npos; at = prefixed.find("md:")) {
        prefixed.replace(at, 3, "x:");
    }
    EXPECT_EQ(parse_metadata(prefixed).certificates, std::vector<std::string>{first_certificate});
    // The certificate element redeclares the default namespace for itself and sits directly in the
    // key, without the usual KeyInfo and X509Data around it. The 1000 padding characters alone
    // meet the minimum size.
    const std::string defaulted =
        "<EntityDescriptor xmlns=\"" + std::string(md) +
        "\" entityID=\"e\"><IDPSSODescriptor protocolSupportEnumeration=\"urn:x "
        "urn:oasis:names:tc:SAML:1.1:protocol\n" + saml2 +
        "\"><KeyDescriptor><X509Certificate xmlns=\"http://www.w3.org/2000/09/xmldsig#\">" +
        second_certificate + "</X509Certificate></KeyDescriptor></IDPSSODescriptor><!--" +
        std::string(1000, 'p') + "--></EntityDescriptor>";
    EXPECT_EQ(parse_metadata(defaulted).certificates, std::vector<std::string>{second_certificate});
}

TEST(SamlMetadata, KeepsValidUntilInItsOwnOffset) {
    // Z becomes +00:00, a fraction is written with three digits (.5 to .500), and other offsets
    // are kept, not converted to UTC. The 2001 row shows that a time in the past is accepted.
    const struct {
        const char* written;
        const char* stored;
    } cases[] = {
        {"2030-01-01T00:00:00Z", "2030-01-01T00:00:00+00:00"},
        {"2030-01-01T00:00:00.5+02:00", "2030-01-01T00:00:00.500+02:00"},
        {"2001-01-01T00:00:00-05:30", "2001-01-01T00:00:00-05:30"},
    };
    for (const auto& c : cases) {
        const auto metadata = parse_metadata(document(
            idp(key(first_certificate)), 1200,
            " entityID=\"e\" validUntil=\"" + std::string(c.written) + "\""));
        EXPECT_EQ(metadata.valid_until, c.stored);
    }
}

// Each document and the message it is refused with; the first failing check decides.
TEST(SamlMetadata, RefusesWithTheFirstFailingCheck) {
    // Valid by itself, so a row that contains it fails for what the row adds or changes around it.
    const std::string good_idp = idp(key(first_certificate));
    auto der = *models::base64::decode(first_certificate);
    // Still valid base64, and the certificate parses, but one byte is left over after it.
    const std::string trailing = models::base64::encode(der + "x");
    // Drops the two padding signs, leaving 502 characters, which is not a multiple of four.
    const std::string unpadded = first_certificate.substr(0, first_certificate.size() - 2);
    std::string deep;
    // Balanced tags, so the nesting depth is the only thing wrong with this text.
    for (int i = 0; i < 300; ++i) deep += "<a>";
    for (int i = 0; i < 300; ++i) deep += "</a>";
    // Some rows carry two faults to pin the order of checks: the one with the bad validUntil also
    // has no provider descriptor, yet the timestamp is reported. Others move a valid element one
    // level too deep, such as a descriptor in md:Wrapper or a key in md:Other, because both are
    // accepted only as direct children. The last row puts a good certificate before a bad one and
    // is still refused.
    const struct {
        std::string text;
        const char* message;
    } cases[] = {
        {document(good_idp, 999), "SAML metadata document must contain 1000 to 10000000 bytes"},
        {std::string(10'000'001, ' '),
         "SAML metadata document must contain 1000 to 10000000 bytes"},
        {document(good_idp, 1200, " entityID=\"e\"", "md:EntityDescriptor",
                  "<!DOCTYPE x>\n"),
         "Invalid SAML metadata XML"},
        {document(good_idp + "<md:Extra>"), "Invalid SAML metadata XML"},
        {document(good_idp + "<y:Other/>"), "Invalid SAML metadata XML"},
        {document(good_idp + deep), "Invalid SAML metadata XML"},
        {document(good_idp + "\x01"), "Invalid SAML metadata XML"},
        {document(good_idp + "\xC3"), "Invalid SAML metadata XML"},
        {document(good_idp, 1200, " entityID=\"e\"", "EntityDescriptor"),
         "SAML metadata requires one EntityDescriptor with entityID"},
        {document(good_idp, 1200, " entityID=\"\""),
         "SAML metadata requires one EntityDescriptor with entityID"},
        {document(good_idp, 1200, " md:entityID=\"e\""),
         "SAML metadata requires one EntityDescriptor with entityID"},
        {document("<md:EntityDescriptor entityID=\"e\">" + good_idp + "</md:EntityDescriptor>",
                  1200, "", "md:EntitiesDescriptor"),
         "SAML metadata requires one EntityDescriptor with entityID"},
        {document("", 1200, " entityID=\"e\" validUntil=\"2030-01-01\""),
         "Invalid SAML validUntil timestamp"},
        {document(""), "SAML metadata requires one SAML 2.0 identity provider descriptor"},
        {document(good_idp + good_idp),
         "SAML metadata requires one SAML 2.0 identity provider descriptor"},
        {document(idp(key(first_certificate), "urn:oasis:names:tc:SAML:1.1:protocol")),
         "SAML metadata requires one SAML 2.0 identity provider descriptor"},
        {document("<md:Wrapper>" + good_idp + "</md:Wrapper>"),
         "SAML metadata requires one SAML 2.0 identity provider descriptor"},
        {document(idp(key(first_certificate, " use=\"encryption\""))),
         "SAML metadata requires a signing certificate"},
        {document(idp("<md:Other>" + key(first_certificate) + "</md:Other>")),
         "SAML metadata requires a signing certificate"},
        {document(idp(key(unpadded))), "Invalid SAML signing certificate encoding"},
        {document(idp(key(first_certificate + "!"))),
         "Invalid SAML signing certificate encoding"},
        {document(idp(key(""))), "Invalid SAML signing certificate size"},
        {document(idp(key(models::base64::encode(std::string(65537, 'x'))))),
         "Invalid SAML signing certificate size"},
        {document(idp(key(models::base64::encode("not a certificate")))),
         "Invalid SAML X.509 signing certificate"},
        {document(idp(key(trailing))), "Trailing SAML signing certificate data"},
        {document(idp(key(first_certificate) + key(trailing))),
         "Trailing SAML signing certificate data"},
    };
    for (const auto& c : cases) {
        // Cut to 300 characters because one row holds over ten million spaces.
        SCOPED_TRACE(c.text.substr(0, 300));
        EXPECT_EQ(rejection(c.text), c.message);
    }
    // The partner of the 999-byte row: the lower bound itself is accepted.
    EXPECT_NO_THROW(parse_metadata(document(good_idp, 1000)));
    // Certificates outside the identity provider are not looked at.
    EXPECT_NO_THROW(parse_metadata(
        document(good_idp + "<md:SPSSODescriptor>" + key("bad") + "</md:SPSSODescriptor>")));
}

TEST(SamlProviderName, AllowsLettersDigitsAndThreeMarks) {
    // The longest name accepted; the list below starts with one character more.
    EXPECT_NO_THROW(validate_saml_name(std::string(128, 'a')));
    EXPECT_NO_THROW(validate_saml_name("Corp-IdP_1.0"));
    // Besides length, the rows cover the empty name and three characters outside the allowed set:
    // space, @ and slash.
    for (const std::string& bad : {std::string(129, 'a'), std::string(), std::string("a b"),
                                  std::string("a@b"), std::string("a/b")}) {
        EXPECT_EQ(error_of([&] { validate_saml_name(bad); }).message,
                  "Invalid SAML provider name");
    }
}

TEST(SamlProviderUuid, IsThirtyTwoUpperCaseHexDigitsOfVersionFour) {
    const auto uuid = saml_uuid();
    // An ASSERT, so that a shorter text ends the test here before index 12 is read.
    ASSERT_EQ(uuid.size(), 32u);
    EXPECT_EQ(uuid.find_first_not_of("0123456789ABCDEF"), std::string::npos);
    // In a UUID the version digit follows the first 8 + 4 hex digits, which is index 12 when no
    // hyphens are written.
    EXPECT_EQ(uuid[12], '4');
    // A second call must draw fresh random bytes; a fixed or cached value would fail here.
    EXPECT_NE(saml_uuid(), uuid);
}

}  // namespace
}  // namespace quoravin::services::iam::providers
