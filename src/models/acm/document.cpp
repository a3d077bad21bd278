/*
 * Converts the certificate records to JSON and back, member by member. Each to_json writes the
 * names that its from_json partner reads, so a name changed on one side must change on the other,
 * and documents written earlier still carry the old one. Reading goes through Fields, made with a
 * label for the kind of record. Certificate is the outermost record: it nests its validation
 * records and its material, each converted by its own pair of functions.
 */
#include "models/acm/document.hpp"

#include <chrono>

#include "models/json/fields.hpp"
#include "models/json/objects.hpp"
#include "models/json/optional.hpp"

namespace quoravin::models::acm {
namespace {

using models::json::Fields;
using models::json::optional_json;
using nlohmann::json;

// Rounds down, not toward zero: half a second before the epoch gives -1, not 0. Whole seconds
// survive the round trip; a fraction is lost.
std::int64_t seconds_of(date_time::Instant instant) {
    return std::chrono::floor<std::chrono::seconds>(instant.time_since_epoch()).count();
}

// The inverse of seconds_of for whole seconds: 86400 becomes one day after the epoch.
date_time::Instant instant_of(std::int64_t seconds) {
    return date_time::Instant(std::chrono::seconds(seconds));
}

}  // namespace

// The result carries the private key as plain PEM text, so handle it with the same care as the key
// itself.
json to_json(const CertificateMaterial& material) {
    return json{{"certificate", material.certificate_pem},
                {"private_key", material.private_key_pem},
                {"chain", material.chain_pem},
                {"not_before", seconds_of(material.not_before)},
                {"not_after", seconds_of(material.not_after)},
                {"serial", material.serial},
                {"algorithm", material.algorithm},
                {"domains", material.domains},
                {"subject", material.subject},
                {"issuer", material.issuer},
                {"signature_algorithm", material.signature_algorithm},
                {"key_usages", material.key_usages},
                {"extended_key_usages", material.extended_key_usages}};
}

json to_json(const ValidationRecord& record) {
    return json{{"domain", record.domain}, {"name", record.name}, {"value", record.value}};
}

json to_json(const Authority& authority) {
    return json{{"certificate", authority.certificate}, {"private_key", authority.private_key}};
}

// The generic result member is stored as "arn", since what a request token remembers is the
// certificate's ARN.
json to_json(const RequestToken& token) {
    return json{{"arn", token.result}, {"created", token.created}, {"fingerprint", token.fingerprint}};
}

json to_json(const CertificateOptions& options) {
    return json{{"CertificateTransparencyLoggingPreference", optional_json(options.transparency)},
                {"Export", optional_json(options.export_option)}};
}

// The one-argument to_json functions here are not the hook the JSON library looks for, so nested
// records and material are converted by explicit calls.
json to_json(const Certificate& certificate) {
    auto records = json::array();
    for (const auto& record : certificate.records) records.push_back(to_json(record));
    // A certificate without material gets "material": null, so the member is present either way;
    // both branches of that choice must have the type json.
    return json{
        {"arn", certificate.arn},
        {"region", certificate.region},
        {"domain", certificate.domain},
        {"domains", certificate.domains},
        {"kind", certificate.kind},
        {"algorithm", certificate.algorithm},
        {"created", certificate.created},
        {"issued", optional_json(certificate.issued)},
        {"imported", optional_json(certificate.imported)},
        {"records", std::move(records)},
        {"material", certificate.material ? to_json(*certificate.material) : json(nullptr)},
        {"tags",
         models::json::object_of(certificate.tags, [](const auto& value) { return value; })},
        {"transparency", certificate.transparency},
        {"exportable", certificate.exportable},
        {"exported", certificate.exported},
        {"references", certificate.references},
        {"renewal_status", optional_json(certificate.renewal_status)},
        {"renewal_updated", optional_json(certificate.renewal_updated)},
        {"revision", certificate.revision},
    };
}

CertificateMaterial material_from_json(const json& value) {
    Fields fields(value, "certificate material");
    CertificateMaterial out;
    out.certificate_pem = fields.text("certificate");
    out.private_key_pem = fields.text("private_key");
    out.chain_pem = fields.text("chain");
    // Times are stored as plain seconds, so both validity bounds pass through instant_of to become
    // instants again.
    out.not_before = instant_of(fields.time("not_before"));
    out.not_after = instant_of(fields.time("not_after"));
    out.serial = fields.text("serial");
    out.algorithm = fields.text("algorithm");
    out.domains = fields.strings("domains");
    out.subject = fields.text("subject");
    out.issuer = fields.text("issuer");
    out.signature_algorithm = fields.text("signature_algorithm");
    out.key_usages = fields.strings("key_usages");
    out.extended_key_usages = fields.strings("extended_key_usages");
    return out;
}

ValidationRecord record_from_json(const json& value) {
    Fields fields(value, "validation record");
    // The values are matched by position to the struct's members. All three are strings, so
    // reordering the struct would swap them without a compile error. Braces also fix the order of
    // reading: domain, name, value.
    return ValidationRecord{fields.text("domain"), fields.text("name"), fields.text("value")};
}

Authority authority_from_json(const json& value) {
    Fields fields(value, "authority");
    return Authority{fields.text("certificate"), fields.text("private_key")};
}

RequestToken token_from_json(const json& value) {
    Fields fields(value, "request token");
    // Read ahead of the return because the designated initializers must follow the struct's order,
    // fingerprint first. This way the members are still read in the order in which to_json writes
    // them.
    auto arn = fields.text("arn");
    auto created = fields.time("created");
    return RequestToken{.fingerprint = fields.text("fingerprint"),
                        .result = std::move(arn),
                        .created = created};
}

CertificateOptions options_from_json(const json& value) {
    Fields fields(value, "certificate options");
    // Both members are optional strings matched by position, so their order must stay that of the
    // struct.
    return CertificateOptions{fields.optional_text("CertificateTransparencyLoggingPreference"),
                              fields.optional_text("Export")};
}

Certificate certificate_from_json(const json& value) {
    Fields fields(value, "certificate");
    Certificate out;
    out.arn = fields.text("arn");
    out.region = fields.text("region");
    out.domain = fields.text("domain");
    out.domains = fields.strings("domains");
    out.kind = fields.text("kind");
    out.algorithm = fields.text("algorithm");
    out.created = fields.time("created");
    out.issued = fields.optional_time("issued");
    out.imported = fields.optional_time("imported");
    // Appending keeps the stored order of the records, which equality of two certificates depends
    // on.
    for (const auto& record : fields.array("records"))
        out.records.push_back(record_from_json(record));
    // A null pointer means there is no material to read; out.material then stays empty, as it was
    // before writing.
    if (const auto* material = fields.optional("material"))
        out.material = material_from_json(*material);
    out.tags = fields.texts<std::map<std::string, std::string>>("tags");
    out.transparency = fields.text("transparency");
    out.exportable = fields.flag("exportable");
    // A missing member reads as not exported; a null one is refused as not a boolean.
    out.exported = value.contains("exported") ? fields.flag("exported") : false;
    out.references = fields.strings("references");
    out.renewal_status = fields.optional_text("renewal_status");
    out.renewal_updated = fields.optional_time("renewal_updated");
    // The revision is unsigned 64-bit, unlike the signed times, and so is read as a counter.
    out.revision = fields.counter("revision");
    return out;
}

}  // namespace quoravin::models::acm
