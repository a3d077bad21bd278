// Amazon Resource Names: "arn:<partition>:<service>:<region>:<account>:<resource>". Parsing splits
// the five leading fields at ':' and keeps the resource whole (it may hold ':' and '/' of its
// own); each service then checks the fields it cares about and answers a bad ARN with its own
// error. Plain values and stateless functions, safe from any thread. A parsed Arn views the text
// it was parsed from, which must outlive it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quoravin::models::aws {

struct Arn {
    std::string_view partition;  // "aws", "aws-cn", "aws-us-gov" ...
    std::string_view service;
    std::string_view region;    // empty for global services
    std::string_view account;   // empty for resources no account owns
    std::string_view resource;  // everything after the fifth ':'

    // The fields of `text`; nothing unless it begins "arn:" and has at least five ':'. Fields
    // may be empty: what a service requires of them is the service's to check.
    static std::optional<Arn> parse(std::string_view text);

    // The resource before the first of `separators` ("role" of "role/path/name", "function" of
    // "function:name:alias"), and what follows it; the type is the whole resource and the id
    // nothing when no separator occurs.
    std::string_view resource_type(std::string_view separators = "/:") const;
    std::optional<std::string_view> resource_id(std::string_view separators = "/:") const;

    // The ARN's text again.
    std::string text() const;
};

// "arn:<partition>:<service>:<region>:<account>:<resource>".
std::string build_arn(std::string_view partition, std::string_view service, std::string_view region,
                      std::string_view account, std::string_view resource);

// The partition of every ARN this installation writes: its one account is in the standard one.
inline constexpr std::string_view installation_partition = "aws";

// build_arn in the installation's partition. Each service names its resources through builders
// of its own over this one; with an empty resource it gives the text every ARN of that service,
// region and account begins with ("arn:aws:s3:::").
std::string arn_of(std::string_view service, std::string_view region, std::string_view account,
                   std::string_view resource);

// The fields in order, "arn" first.
enum class ArnField { prefix, partition, service, region, account, resource };

// One field of `text` taken as an ARN without looking at the rest: what lies between the field's
// ':' and the next one or the end of the text (the resource: all that follows the fifth ':');
// nothing when `text` has too few ':' to reach the field. For stored or partial texts, where a
// whole parse would refuse what the caller takes.
std::optional<std::string_view> arn_field(std::string_view text, ArnField field);

// The region and the account field of `text` as arn_field reads them; empty when the text does
// not reach the field.
std::string_view arn_region(std::string_view text);
std::string_view arn_account(std::string_view text);

// Whether `text` begins "arn:<the installation's partition>:" and, given a service, "<service>:"
// after it, whatever follows: a check of a given ARN's kind that asks for no more fields.
bool installation_arn(std::string_view text,
                      std::optional<std::string_view> service = std::nullopt);

}  // namespace quoravin::models::aws
