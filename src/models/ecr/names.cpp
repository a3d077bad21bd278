#include "models/ecr/names.hpp"

#include <fmt/format.h>

#include <ostream>

#include "models/enum_words.hpp"

namespace quoravin::models::ecr {
namespace {

bool is_lower_alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); }

bool is_alnum(char c) { return is_lower_alnum(c) || (c >= 'A' && c <= 'Z'); }

bool is_name_separator(char c) { return c == '.' || c == '_' || c == '-'; }

// One "/"-free component: letters and digits joined by single separators.
bool is_name_component(std::string_view component) {
    if (component.empty() || !is_lower_alnum(component.front()) ||
        !is_lower_alnum(component.back())) {
        return false;
    }
    bool after_separator = false;
    for (const char c : component) {
        if (is_name_separator(c)) {
            if (after_separator) return false;
            after_separator = true;
        } else if (is_lower_alnum(c)) {
            after_separator = false;
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace

AwsError invalid(std::string_view member, std::string_view constraint) {
    return AwsError::client(
        "InvalidParameterException",
        fmt::format("Invalid parameter at '{}' failed to satisfy constraint: '{}'", member,
                    constraint));
}

void check_tags(const std::vector<models::tag::Tag>& tags) {
    if (tags.size() > tag_limits.most_tags) {
        throw AwsError::client("TooManyTagsException",
                               "The list of tags on the repository is over the limit. The maximum "
                               "number of tags that can be applied to a repository is 50.");
    }
    for (const auto& tag : tags) {
        if (!aws::tags::key_fits(tag.key, tag_limits) ||
            !aws::tags::value_fits(tag.value, tag_limits) ||
            !aws::tags::allowed_characters(tag.key) || !aws::tags::allowed_characters(tag.value)) {
            throw AwsError::client("InvalidTagParameterException",
                                   "Tag keys can have a maximum character length of 128 "
                                   "characters, and tag values can have a maximum length of "
                                   "256 characters.");
        }
    }
}

RepositoryName RepositoryName::parse(std::string_view text) {
    if (text.size() < 2 || text.size() > 256) {
        throw invalid("repositoryName", "Member must have length between 2 and 256");
    }
    std::size_t start = 0;
    while (true) {
        const auto slash = text.find('/', start);
        const auto component =
            text.substr(start, slash == std::string_view::npos ? slash : slash - start);
        if (!is_name_component(component)) {
            throw invalid("repositoryName",
                          "must satisfy regular expression "
                          "'(?:[a-z0-9]+(?:[._-][a-z0-9]+)*/)*[a-z0-9]+(?:[._-][a-z0-9]+)*'");
        }
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    return RepositoryName(std::string(text));
}

ImageTag ImageTag::parse(std::string_view text) {
    bool valid =
        !text.empty() && text.size() <= 300 && (is_alnum(text.front()) || text.front() == '_');
    for (std::size_t i = 0; valid && i < text.size(); ++i) {
        valid = is_alnum(text[i]) || is_name_separator(text[i]);
    }
    if (!valid) {
        throw invalid("imageTag",
                      "must be 1 to 300 characters of [A-Za-z0-9_.-] starting with [A-Za-z0-9_]");
    }
    return ImageTag(std::string(text));
}

std::ostream& operator<<(std::ostream& out, const RepositoryName& name) {
    return out << name.as_str();
}

std::ostream& operator<<(std::ostream& out, const ImageTag& tag) { return out << tag.as_str(); }

TagMutability TagMutability::parse(std::string_view text) {
    if (text == "MUTABLE") return mutable_tags();
    if (text == "IMMUTABLE") return immutable_tags();
    throw invalid("imageTagMutability",
                  fmt::format("'{}' is not one of [MUTABLE, IMMUTABLE]", text));
}

namespace {

constexpr EnumWords<3> tag_status_words = {"TAGGED", "UNTAGGED", "ANY"};

}  // namespace

TagStatus TagStatus::parse(std::string_view text) {
    if (const auto status = enum_value<Value>(tag_status_words, text)) return *status;
    throw invalid("filter.tagStatus",
                  fmt::format("'{}' is not one of [TAGGED, UNTAGGED, ANY]", text));
}

std::string_view TagStatus::text() const { return enum_word(tag_status_words, value_); }

Encryption Encryption::parse(std::string_view type, std::optional<std::string_view> kms_key) {
    if (type == "AES256") {
        if (kms_key) {
            throw AwsError::client("InvalidParameterException",
                                   "A KMS key can only be specified for KMS encryption");
        }
    } else if (type != "KMS" && type != "KMS_DSSE") {
        throw invalid("encryptionType",
                      "Member must satisfy enum value set: [AES256, KMS, KMS_DSSE]");
    }
    Encryption encryption{std::string(type), std::nullopt};
    if (kms_key) encryption.kms_key = std::string(*kms_key);
    return encryption;
}

}  // namespace quoravin::models::ecr
