// SAML providers: the metadata reader and the directory's creation and update of SAML provider
// records. Metadata is read from the request alone: nothing is fetched, no DTD or entity is
// processed (a document type declaration is refused).
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <algorithm>
#include <map>
#include <memory>
#include <pugixml.hpp>
#include <string>
#include <vector>

#include "models/base64.hpp"
#include "models/date_time.hpp"
#include "models/error.hpp"
#include "models/iam/arns.hpp"
#include "models/tag.hpp"
#include "models/utf8.hpp"
#include "models/uuid.hpp"
#include "models/xml_reader.hpp"
#include "services/iam/catalog/catalog.hpp"
#include "services/iam/components.hpp"
#include "services/iam/errors.hpp"
#include "services/iam/providers/component.hpp"
#include "services/iam/providers/providers.hpp"

namespace quoravin::services::iam::providers {

namespace {

namespace reader = models::xml_reader;

// Namespaces are compared as exact text, so these must match the published names character for
// character.
constexpr std::string_view metadata_namespace = "urn:oasis:names:tc:SAML:2.0:metadata";
constexpr std::string_view signature_namespace = "http://www.w3.org/2000/09/xmldsig#";
constexpr std::string_view xml_namespace = "http://www.w3.org/XML/1998/namespace";
constexpr std::string_view saml2_protocol = "urn:oasis:names:tc:SAML:2.0:protocol";

// Builds the error without throwing it; callers write `throw refused(...)`, which keeps the exit
// visible at the call site. Refusals made here share one code and status and differ in the message
// alone.
AwsError refused(std::string message) {
    return AwsError("InvalidInput", std::move(message), 400);
}

// Gives "ds" for "ds:X509Data" and the empty text for "X509Data". The result is a view into
// `name`, so it must not outlive it.
std::string_view prefix_of(std::string_view name) {
    const auto colon = name.find(':');
    return colon == std::string_view::npos ? std::string_view() : name.substr(0, colon);
}

// The namespace the element's prefix (or the default) is bound to, looked up through the
// xmlns attributes of the element and its ancestors; nothing for an unbound prefix, and the
// empty text for an unprefixed name outside any default namespace.
std::optional<std::string> namespace_of(const pugi::xml_node& element) {
    const auto prefix = prefix_of(element.name());
    // The xml prefix is bound by the namespaces standard and needs no declaration in the document.
    if (prefix == "xml") return std::string(xml_namespace);
    const std::string attribute = prefix.empty() ? "xmlns" : "xmlns:" + std::string(prefix);
    // Walks from the element outwards, so the nearest declaration wins over an outer one for the
    // same prefix. The walk ends at the document node, which is not an element.
    for (auto node = element; node && node.type() == pugi::node_element; node = node.parent()) {
        if (const auto bound = node.attribute(attribute.c_str())) return std::string(bound.value());
    }
    if (prefix.empty()) return std::string();
    return std::nullopt;
}

// Elements are matched by namespace and local name, never by the prefix the document chose. An
// unbound prefix yields no namespace, which compares unequal to every `ns`.
bool is(const pugi::xml_node& element, std::string_view ns, std::string_view local) {
    return reader::local_name(element) == local && namespace_of(element) == ns;
}

// The attribute named exactly `name`, without a prefix.
std::optional<std::string_view> attribute(const pugi::xml_node& element, const char* name) {
    // The lookup compares the full written name, so "md:entityID" is not found as "entityID". The
    // view returned points into the parsed document and lives only as long as it does.
    const auto found = element.attribute(name);
    if (!found) return std::nullopt;
    return std::string_view(found.value());
}

// Every element's and prefixed attribute's prefix is bound, scopes kept in one pass.
bool prefixes_bound(const pugi::xml_node& root) {
    // For each prefix, a stack of the bindings now in force, innermost last. An empty stack means
    // the prefix was declared somewhere but is out of scope here.
    std::map<std::string, std::vector<std::string>, std::less<>> scopes;
    std::vector<std::vector<std::string>> declared;  // per open element, the prefixes it binds
    const auto bound = [&](std::string_view prefix) {
        // Unprefixed names need no binding, and xml and xmlns are reserved names that are not
        // declared.
        if (prefix.empty() || prefix == "xml" || prefix == "xmlns") return true;
        const auto found = scopes.find(prefix);
        return found != scopes.end() && !found->second.empty();
    };
    const auto enter = [&](const pugi::xml_node& element) {
        declared.emplace_back();
        // Declarations are gathered before any name is checked, because an element may use a
        // prefix that it declares itself, in whatever order its attributes are written.
        for (const auto& attribute : element.attributes()) {
            const std::string_view name = attribute.name();
            if (name.starts_with("xmlns:")) {
                const std::string prefix(name.substr(6));
                // An empty binding undeclares nothing in XML 1.0 namespaces: it is an error.
                if (prefix.empty() || *attribute.value() == '\0') return false;
                scopes[prefix].push_back(attribute.value());
                declared.back().push_back(prefix);
            }
        }
        if (!bound(prefix_of(element.name()))) return false;
        for (const auto& attribute : element.attributes()) {
            const std::string_view name = attribute.name();
            if (!name.starts_with("xmlns") && !bound(prefix_of(name))) return false;
        }
        return true;
    };
    // Undoes what `enter` pushed for this element, so an outer binding of the same prefix is in
    // force again for what follows. Each successful `enter` must be matched by one `leave`.
    const auto leave = [&] {
        for (const auto& prefix : declared.back()) scopes[prefix].pop_back();
        declared.pop_back();
    };
    // A depth-first walk without recursion. For <a><b/><c/></a> it enters a and b, leaves b,
    // enters c, leaves c, then leaves a and stops.
    for (auto node = root;;) {
        if (node.type() == pugi::node_element && !enter(node)) return false;
        // Text and other non-element nodes count as leaves: they are neither entered nor left.
        const auto child = node.type() == pugi::node_element ? node.first_child() : pugi::xml_node();
        if (child) {
            node = child;
            continue;
        }
        for (;;) {
            if (node.type() == pugi::node_element) leave();
            // Tested before looking for a sibling, so the walk stays inside `root` and does not go
            // on to nodes that follow it in the document.
            if (node == root) return true;
            if (const auto next = node.next_sibling()) {
                node = next;
                break;
            }
            node = node.parent();
        }
    }
}

// The element's text: its first child and the text or CDATA nodes right after it, when the
// first child is text; empty otherwise.
std::string element_text(const pugi::xml_node& element) {
    std::string out;
    // Adjacent text and CDATA nodes are joined in order; an element child ends the run, so
    // ab<x/>cd gives "ab".
    for (auto node = element.first_child();
         node && (node.type() == pugi::node_pcdata || node.type() == pugi::node_cdata);
         node = node.next_sibling()) {
        out += node.value();
    }
    return out;
}

// Works on code points, not bytes, so white space that takes several bytes in UTF-8 can be
// recognised too.
std::string without_white_space(std::string_view text) {
    std::string out;
    for (const char32_t c : models::utf8::decode_lossy(text)) {
        if (!models::utf8::white_space(c)) models::utf8::append(out, c);
    }
    return out;
}

// Checks one X509Certificate element's text; returns it without white space.
std::string signing_certificate(const pugi::xml_node& element) {
    // Certificates in metadata are commonly folded over indented lines, so white space goes before
    // decoding. The compact text is also what is stored and compared for duplicates.
    auto text = without_white_space(element_text(element));
    const auto decoded = models::base64::decode(text);
    if (!decoded) throw refused("Invalid SAML signing certificate encoding");
    // An empty element decodes to zero bytes and is reported here as a size error, not an encoding
    // error.
    if (decoded->empty() || decoded->size() > 65536) {
        throw refused("Invalid SAML signing certificate size");
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(decoded->data());
    // d2i_X509 moves the pointer it is given past what it read. `bytes` keeps the start so that
    // the end can be checked afterwards.
    const unsigned char* cursor = bytes;
    std::unique_ptr<X509, decltype(&X509_free)> certificate(
        d2i_X509(nullptr, &cursor, static_cast<long>(decoded->size())), &X509_free);
    if (!certificate) throw refused("Invalid SAML X.509 signing certificate");
    // The certificate must fill the decoded data exactly. One extra byte leaves the cursor one
    // short of the end and the document is refused.
    if (cursor != bytes + decoded->size()) throw refused("Trailing SAML signing certificate data");
    return text;
}

// Compares whole tokens separated by white space, so a longer URN that merely contains the SAML
// 2.0 one does not match.
bool lists_saml2(std::string_view enumeration) {
    std::string token;
    // Tests the token gathered so far and starts a new one. Runs of white space give empty tokens,
    // which match nothing.
    const auto flush = [&] {
        const bool found = token == saml2_protocol;
        token.clear();
        return found;
    };
    for (const char32_t c : models::utf8::decode_lossy(enumeration)) {
        if (models::utf8::white_space(c)) {
            if (flush()) return true;
        } else {
            models::utf8::append(token, c);
        }
    }
    // The last token has no white space after it to trigger the test, so it is tested here.
    return flush();
}

}  // namespace

// The checks run from cheap to costly: size, characters, XML and prefixes, root, validUntil,
// provider descriptor, certificates. The first to fail decides the message, so reordering them
// changes what callers see. Only the expiry and the certificates are returned.
SamlMetadata parse_metadata(std::string_view document) {
    if (document.size() < 1000 || document.size() > 10'000'000) {
        throw refused("SAML metadata document must contain 1000 to 10000000 bytes");
    }
    // The reader refuses malformed UTF-8, a document type declaration, several roots and
    // nesting past its bound; characters XML cannot hold are refused here.
    for (const char c : document) {
        // Where char is signed, bytes from 0x80 up are negative and would pass as below 0x20; the
        // cast keeps UTF-8 text from being refused as control characters.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 && c != '\t' && c != '\n' && c != '\r') {
            throw refused("Invalid SAML metadata XML");
        }
    }
    const auto parsed = reader::read(document);
    // The order matters: the root is touched only once parsing has succeeded. Later namespace
    // tests rely on each element prefix being bound.
    if (!parsed || !prefixes_bound(parsed->document_element())) {
        throw refused("Invalid SAML metadata XML");
    }
    const auto root = parsed->document_element();
    // Views and nodes taken from here on point into `parsed`, which must stay alive until the
    // function returns.
    const auto entity_id = attribute(root, "entityID");
    if (!is(root, metadata_namespace, "EntityDescriptor") || !entity_id || entity_id->empty()) {
        throw refused("SAML metadata requires one EntityDescriptor with entityID");
    }

    SamlMetadata metadata;
    if (const auto valid_until = attribute(root, "validUntil")) {
        const auto time = models::date_time::parse_rfc3339_offset(*valid_until);
        if (!time) throw refused("Invalid SAML validUntil timestamp");
        // Stored in normalised form with the offset it was written with, not converted to UTC.
        metadata.valid_until = models::date_time::rfc3339_offset(*time);
    }

    pugi::xml_node provider;
    int descriptors = 0;
    // Only direct children of the root count. `provider` ends up as the last match, which is used
    // only when there was exactly one.
    for (const auto& child : root.children()) {
        if (child.type() == pugi::node_element && is(child, metadata_namespace, "IDPSSODescriptor")) {
            provider = child;
            ++descriptors;
        }
    }
    // No descriptor, several descriptors and a missing enumeration all become "no protocols" and
    // share one message below.
    const auto protocols = descriptors == 1 ? attribute(provider, "protocolSupportEnumeration")
                                            : std::nullopt;
    if (!protocols || !lists_saml2(*protocols)) {
        throw refused("SAML metadata requires one SAML 2.0 identity provider descriptor");
    }

    for (const auto& key : provider.children()) {
        if (key.type() != pugi::node_element || !is(key, metadata_namespace, "KeyDescriptor")) {
            continue;
        }
        const auto use = attribute(key, "use");
        // A key without a `use` attribute serves for signing as well. Keys for another use are
        // skipped before their certificates are decoded.
        if (use && *use != "signing") continue;
        // Searches the whole subtree, so the certificate may sit at any depth under the key. A
        // malformed certificate throws out of the walk, refusing the document even if an earlier
        // one was good.
        reader::for_each_element(key, [&](const pugi::xml_node& element) {
            if (element == key || reader::local_name(element) != "X509Certificate" ||
                namespace_of(element) != signature_namespace) {
                return;
            }
            auto certificate = signing_certificate(element);
            // Keeps first-seen order and drops repeats: keys A, B, A give the list A, B.
            if (std::find(metadata.certificates.begin(), metadata.certificates.end(),
                          certificate) == metadata.certificates.end()) {
                metadata.certificates.push_back(std::move(certificate));
            }
        });
    }
    if (metadata.certificates.empty()) {
        throw refused("SAML metadata requires a signing certificate");
    }
    return metadata;
}

// Accepts 1 to 128 bytes from a fixed ASCII set, independent of locale. The name becomes part of
// the provider's ARN, and a slash is among the characters refused.
void validate_saml_name(std::string_view name) {
    const bool valid = !name.empty() && name.size() <= 128 &&
                       name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                              "0123456789-._") == std::string_view::npos;
    if (!valid) throw refused("Invalid SAML provider name");
}

std::string saml_uuid() {
    models::uuid::Bytes bytes;
    // RAND_bytes reports success as 1 only; on any other result the buffer must not be used. That
    // is a failure of the service, so it is an internal error and not InvalidInput.
    if (RAND_bytes(bytes.data(), bytes.size()) != 1) {
        throw AwsError::internal("Cannot draw a SAML provider UUID");
    }
    // Compact form leaves out the hyphens, giving 32 upper case hex digits.
    return models::uuid::v4(bytes, models::uuid::Form::compact, models::hex::Case::upper);
}

}  // namespace quoravin::services::iam::providers

namespace quoravin::services::iam::directory {

nlohmann::json Providers::create_saml(std::string_view name, std::string_view document,
                                const std::vector<models::tag::Tag>& tags) {
    // Name and document are checked before the record is built, so a refused request never reaches
    // insert_provider, which is left to deal with duplicates and limits.
    providers::validate_saml_name(name);
    auto metadata = providers::parse_metadata(document);
    const auto sorted = providers::sorted_tags(tags);
    // The document is kept as received beside the values read from it. `valid_until` is null when
    // the metadata gives none, so the key is present either way.
    nlohmann::json record = {
        {"arn", models::iam::saml_provider_arn(state_.account(), name)},
        {"certificates", std::move(metadata.certificates)},
        {"created", models::date_time::rfc3339(state_.clock()->now(), models::date_time::Zone::Z)},
        {"kind", "saml"},
        {"metadata", document},
        {"name", name},
        {"tags", providers::tags_json(sorted)},
        {"uuid", providers::saml_uuid()},
        {"valid_until", metadata.valid_until ? nlohmann::json(*metadata.valid_until) : nullptr},
    };
    return insert_provider(std::move(record));
}

// Replaces the document and the two values derived from it; arn, name, uuid, created and tags stay
// as they were.
void Providers::update_saml(std::string_view arn, std::string_view document) {
    providers::validate_arn("saml", arn);
    // Parsed before the transaction opens, so a refused document starts none.
    auto metadata = providers::parse_metadata(document);
    // Existence is checked first, so an unknown ARN is reported as such and not as a storage
    // limit. The record is changed only after both checks have passed, and its three fields are
    // set together so that they describe the same document.
    state_.catalog().transact([&](catalog::IamState& state) {
        (void)providers::lookup(state, "saml", arn);
        providers::check_saml_storage(state, arn, document.size());
        auto& record = providers::lookup_mut(state, "saml", arn);
        record["metadata"] = document;
        record["valid_until"] =
            metadata.valid_until ? nlohmann::json(*metadata.valid_until) : nlohmann::json();
        record["certificates"] = metadata.certificates;
    });
}

}  // namespace quoravin::services::iam::directory
