/*
 * Converts ACLs to and from their stored JSON, checks them against an owner and works out the ACL
 * in force on a bucket or object version. Both lookups take the same path: derive the owner's
 * canonical ID, answer with the private ACL under enforced ownership, otherwise decode what is
 * stored, and fall back to private when nothing is. Decoding ends in validate, so stored text has
 * to name the expected owner as well as parse. Nothing is kept between calls; the input comes from
 * bucket settings and object headers.
 */
#include "services/s3/access_control/acl.hpp"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>

#include "models/digest.hpp"
#include "models/json/reader.hpp"
#include "models/utf8.hpp"
#include "models/xml_reader.hpp"
#include "services/s3/components.hpp"
#include "services/s3/object_versions.hpp"
#include "services/s3/settings.hpp"

namespace quoravin::services::s3::acl {

namespace {

using namespace std::string_view_literals;
using models::error::AwsError;

// Matched exactly, so "read" is not a permission.
constexpr std::array permissions = {"READ"sv, "WRITE"sv, "READ_ACP"sv, "WRITE_ACP"sv,
                                    "FULL_CONTROL"sv};

AwsError unreadable() { return AwsError::internal("Invalid persisted ACL"); }

std::string kind_name(Grantee::Kind kind) {
    return kind == Grantee::Kind::Canonical ? "Canonical" : "Group";
}

// The reference points into object, which must outlive it. find gives end for a value that is not
// an object, so that case is unreadable too.
const nlohmann::json& member(const nlohmann::json& object, const char* name) {
    const auto found = object.find(name);
    if (found == object.end()) throw unreadable();
    return *found;
}

const std::string& text_of(const nlohmann::json& value) {
    if (!value.is_string()) throw unreadable();
    return value.get_ref<const std::string&>();
}

// A grantee must have exactly one member because that member's name is the kind. Other members of
// the grant itself are ignored, and the permission is only required to be a string here; validate
// checks its name.
Grant read_grant(const nlohmann::json& value) {
    if (!value.is_object()) throw unreadable();
    const auto& grantee = member(value, "grantee");
    if (!grantee.is_object() || grantee.size() != 1) throw unreadable();
    Grant grant;
    // The member through an iterator that outlives the statement (an items() proxy's value
    // does not).
    const auto only = grantee.begin();
    const std::string& kind = only.key();
    const nlohmann::json& carried = only.value();
    if (kind == "Canonical") {
        grant.grantee.kind = Grantee::Kind::Canonical;
    } else if (kind == "Group") {
        grant.grantee.kind = Grantee::Kind::Group;
    } else {
        throw unreadable();
    }
    grant.grantee.value = text_of(carried);
    grant.permission = text_of(member(value, "permission"));
    return grant;
}

}  // namespace

AwsError invalid() { return AwsError("InvalidArgument", "Invalid ACL or unsupported grant", 400); }

AwsError unsupported_grantee() {
    return AwsError("NotImplemented", "Email and unknown cross-account ACL grants are unavailable",
                    501);
}

AwsError denied() { return AwsError("AccessDenied", "Access Denied", 403); }

std::string Acl::bytes() const {
    try {
        // The ordered type keeps "owner" before "grants"; the plain one would sort the names and
        // change the stored text. dump throws on invalid UTF-8, which the handler below turns into
        // an internal error.
        nlohmann::ordered_json document;
        document["owner"] = owner;
        auto list = nlohmann::ordered_json::array();
        for (const auto& grant : grants) {
            nlohmann::ordered_json written;
            written["grantee"][kind_name(grant.grantee.kind)] = grant.grantee.value;
            written["permission"] = grant.permission;
            list.push_back(std::move(written));
        }
        document["grants"] = std::move(list);
        return document.dump();
    } catch (const nlohmann::json::exception&) {
        throw AwsError::internal("ACL serialization failed");
    }
}

Acl Acl::decode(std::string_view bytes, std::string_view owner) {
    Acl acl;
    try {
        // Collects names that occur twice in an object. Any entry makes the document unreadable,
        // so an ACL with two "owner" members is not settled by picking one.
        std::vector<std::string> repeated;
        models::json::ReadOptions options;
        options.max_depth = 8;
        options.repeated_members = &repeated;
        const auto document = models::json::parse(bytes, options);
        if (!repeated.empty() || !document.is_object()) throw unreadable();
        acl.owner = text_of(member(document, "owner"));
        const auto& grants = member(document, "grants");
        if (!grants.is_array()) throw unreadable();
        for (const auto& grant : grants) acl.grants.push_back(read_grant(grant));
    } catch (const models::json::SyntaxError&) {
        throw unreadable();
    }
    // Runs outside the try block with the bucket rules, for object ACLs too. A well-formed
    // document with another owner therefore fails with "InvalidArgument", not "InternalFailure".
    validate(acl, owner, false);
    return acl;
}

std::string canonical_id(std::string_view account) {
    // The prefix is part of every ID. Changing it would make the ACLs already stored fail
    // validate's owner check.
    return models::digest::sha256_hex("oak-lane:s3:canonical:" + std::string(account));
}

std::string owner(const models::s3::Bucket& bucket, std::string_view account) {
    const auto entry = bucket.settings.find("x-quoravin-owner-account");
    // A setting that is not valid UTF-8 is passed over without an error, and the given account
    // counts as the owner.
    if (entry != bucket.settings.end() && models::utf8::valid(entry->second)) {
        return canonical_id(entry->second);
    }
    return canonical_id(account);
}

Acl private_acl(std::string_view owner) {
    return Acl{std::string(owner),
               {Grant{Grantee{Grantee::Kind::Canonical, std::string(owner)}, "FULL_CONTROL"}}};
}

bool owner_only(const Acl& acl) {
    return std::all_of(acl.grants.begin(), acl.grants.end(), [&](const Grant& grant) {
        return grant.grantee.kind == Grantee::Kind::Canonical && grant.grantee.value == acl.owner;
    });
}

bool has_group_grant(const Acl& acl) {
    return std::any_of(acl.grants.begin(), acl.grants.end(), [](const Grant& grant) {
        return grant.grantee.kind == Grantee::Kind::Group;
    });
}

bool enforced(const models::s3::Bucket& bucket) {
    const auto entry = bucket.settings.find("ownershipControls");
    return entry != bucket.settings.end() && enforcing(entry->second);
}

bool enforcing(std::string_view ownership_document) {
    const auto document = models::xml_reader::read(ownership_document);
    // A document that cannot be read, or that lacks the element, counts as not enforcing and
    // raises nothing.
    if (!document) return false;
    const auto element = models::xml_reader::find(document->document_element(), "ObjectOwnership");
    return element && models::xml_reader::text(element) == "BucketOwnerEnforced";
}

// The first failing rule decides the error: owner, then count, then the grants in order,
// permission before grantee. A grant with both an unknown permission and a foreign grantee thus
// gives 400, not 501. On objects WRITE alone is barred; FULL_CONTROL passes.
void validate(const Acl& acl, std::string_view owner, bool object) {
    if (acl.owner != owner) throw invalid();
    if (acl.grants.size() > max_grants) throw invalid();
    for (const auto& grant : acl.grants) {
        if (std::find(permissions.begin(), permissions.end(), grant.permission) ==
                permissions.end() ||
            (object && grant.permission == "WRITE")) {
            throw invalid();
        }
        if (grant.grantee.kind == Grantee::Kind::Group) {
            if (grant.grantee.value != all_users && grant.grantee.value != authenticated_users) {
                throw unsupported_grantee();
            }
        } else if (grant.grantee.value != owner) {
            throw unsupported_grantee();
        }
    }
}

Acl bucket_acl(const models::s3::Bucket& bucket, std::string_view account) {
    const auto id = owner(bucket, account);
    // Tested before the stored text is touched, so an unreadable ACL cannot fail the call under
    // enforced ownership.
    if (enforced(bucket)) return private_acl(id);
    if (const auto stored = bucket.settings.find("acl"); stored != bucket.settings.end()) {
        return Acl::decode(stored->second, id);
    }
    return private_acl(id);
}

Acl object_acl(const S3Components& s3, std::string_view bucket, const std::string& key,
               const std::optional<std::string>& version) {
    const auto record = s3.bucket(bucket);
    const auto id = owner(*record, s3.account());
    // Looked up before the ownership test, so a missing key or version is refused even where the
    // answer would be the private ACL.
    const auto object = s3.objects().metadata(bucket, key, version);
    if (enforced(*record)) return private_acl(id);
    if (const auto stored = object->headers.find(std::string(object_acl_header));
        stored != object->headers.end()) {
        return Acl::decode(stored->second, id);
    }
    return private_acl(id);
}

void check_upload(const models::s3::Bucket& bucket, const Acl& acl) {
    // Comes before the public access flag: a group grant under enforced ownership gets this 400,
    // not the 403 below. An ACL without grants passes both.
    if (enforced(bucket) && !owner_only(acl)) {
        throw AwsError("AccessControlListNotSupported",
                       "The bucket does not allow public or custom ACLs", 400);
    }
    if (settings::flag(bucket, "BlockPublicAcls") && has_group_grant(acl)) throw denied();
}

}  // namespace quoravin::services::s3::acl
