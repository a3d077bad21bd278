/*
 * Answers reads from the parameter state: one parameter, a batch, a path, a version history and a
 * filtered listing. Single reads copy shared pointers out inside the read callback and encode
 * after it returns. The two listings check their filters, ask for the page window, take a snapshot
 * and hand page_of a key range, the expired keys in it and an optional selection. The picked items
 * then become JSON, through encoded where values are returned and through metadata in the filtered
 * listing.
 */
#include <algorithm>

#include "models/decimal.hpp"
#include "services/ssm/errors.hpp"
#include "services/ssm/parameter_store.hpp"
#include "services/ssm/rules.hpp"

namespace quoravin::services::ssm {

namespace {

using models::ssm::ParameterFilter;
using nlohmann::json;
using Snapshot = ParameterStore::Snapshot;

// The version `selector` names: a number, else a label; the latest without one.
VersionPtr selected(const Parameter& parameter, const std::optional<std::string>& selector) {
    if (!selector) return parameter.versions.rbegin()->second;
    // A selector that parses as a number is a version number and is not looked up as a label, so
    // "3" means version 3. A label whose version is gone ends in the same error as an unknown
    // label.
    std::optional<std::uint64_t> number = models::decimal::parse_unsigned(*selector);
    if (!number) {
        const auto label = parameter.labels.find(*selector);
        if (label != parameter.labels.end()) number = label->second;
    }
    const auto found = number ? parameter.versions.find(*number) : parameter.versions.end();
    if (found == parameter.versions.end()) throw version_not_found();
    return found->second;
}

AwsError bad_path() {
    return AwsError::client("ValidationException", "Path must be an absolute parameter hierarchy");
}

// The prefix of the parameters under `path`: without its trailing "/", then one "/".
std::string path_prefix(std::string_view path) {
    while (path.ends_with('/')) path.remove_suffix(1);
    // "/a/b//" becomes "/a/b/", and both "/" and an empty path become "/". The closing slash keeps
    // a search under "/a/b" from taking "/a/bc".
    return std::string(path) + "/";
}

bool option_matches(std::string_view option, std::string_view attribute, std::string_view value) {
    if (option == "BeginsWith") return attribute.starts_with(value);
    if (option == "Contains") return attribute.find(value) != std::string_view::npos;
    // Every option other than the two above means equality.
    return attribute == value;
}

// Whether any value of `filter` matches `attribute`.
bool any_value(const ParameterFilter& filter, std::string_view attribute) {
    const auto option = option_of(filter);
    return std::any_of(filter.values.begin(), filter.values.end(), [&](const std::string& value) {
        return option_matches(option, attribute, value);
    });
}

// The by-path filters' pick of a parameter's versions: those every "Label" filter names (all of
// them in number order), else the latest; then those whose kind and KeyId the other filters take.
Selection by_path_selection(const std::vector<ParameterFilter>& filters) {
    if (filters.empty()) return nullptr;
    // Holds filters by reference, so the caller's vector must outlive the selection.
    return [&filters](const Parameter& parameter, std::vector<VersionPtr>& out) {
        const bool labelled = std::any_of(filters.begin(), filters.end(),
                                          [](const auto& filter) { return filter.key == "Label"; });
        const auto takes = [&](const Version& version) {
            return std::all_of(filters.begin(), filters.end(), [&](const ParameterFilter& filter) {
                if (filter.key == "Label") {
                    // Labels match exactly, whatever the filter's option. With prod on version 3
                    // and beta on version 5, one filter listing both takes versions 3 and 5, while
                    // two filters, one for each, take nothing, since no version satisfies both.
                    return std::any_of(filter.values.begin(), filter.values.end(),
                                       [&](const std::string& label) {
                                           const auto found = parameter.labels.find(label);
                                           return found != parameter.labels.end() &&
                                                  found->second == version.number;
                                       });
                }
                // A version with no key to show is compared as an empty string. Any key other than
                // Label and KeyId is judged on the kind, so the filters must have been validated
                // for by-path use first.
                const auto attribute = filter.key == "KeyId"
                                           ? version.shown_key().value_or(std::string())
                                           : version.kind;
                return any_value(filter, attribute);
            });
        };
        if (!labelled) {
            if (takes(parameter.latest())) out.push_back(parameter.versions.rbegin()->second);
            return;
        }
        for (const auto& [number, version] : parameter.versions) {
            if (takes(*version)) out.push_back(version);
        }
    };
}

// Whether DescribeParameters' `filter` takes `parameter`.
bool describes(const ParameterFilter& filter, const Parameter& parameter) {
    const auto& latest = parameter.latest();
    const auto& key = filter.key;
    if (key == "Path") {
        const auto option = option_of(filter);
        return std::any_of(filter.values.begin(), filter.values.end(),
                           [&](const std::string& value) {
                               // For the value "/a" the prefix is "/a/": "/a/b" is taken under
                               // either option, "/a/b/c" under Recursive alone, and "/a" itself
                               // under neither.
                               const auto prefix = path_prefix(value);
                               if (!parameter.name.starts_with(prefix)) return false;
                               return option == "Recursive" ||
                                      parameter.name.find('/', prefix.size()) == std::string::npos;
                           });
    }
    // Stays unset for a missing tag, a version with no key to show or an unknown filter key. Unset
    // fails the filter whatever its option and values.
    std::optional<std::string> attribute;
    if (key == "Name") {
        attribute = parameter.name;
    } else if (key == "Type") {
        attribute = latest.kind;
    } else if (key == "Tier") {
        attribute = latest.tier;
    } else if (key == "DataType") {
        // A constant, because put() accepts no other data type.
        attribute = "text";
    } else if (key == "KeyId") {
        attribute = latest.shown_key();
    } else if (key.starts_with("tag:")) {
        const auto tag = parameter.tags.find(key.substr(4));
        if (tag != parameter.tags.end()) attribute = tag->second;
    }
    return attribute && any_value(filter, *attribute);
}

// The keys of `state`'s parameters past their expiry at `now` that `keep` makes into keys of
// the listed range (none: not in it), ascending.
template <class K, class Keep>
std::vector<K> expired_in(const State& state, double now, const Keep& keep) {
    std::vector<K> out;
    for (const auto& [entry, kept] : state.expiring) {
        const auto& [instant, region, name] = entry;
        // The index is ordered by instant first, so the walk can stop at the first later one; an
        // instant equal to now counts as expired. That order is not the order of names, hence the
        // sort below: "/b" expiring at 100 and "/a" at 200 come out at now 200 as "/a", "/b".
        if (instant > now) break;
        if (auto key = keep(region, name)) out.push_back(std::move(*key));
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The page of a range of the main index (`recursive`, or a whole region) or of the one-level
// index, read on a copy of the state taken under the lock.
struct Range {
    // The names beginning with `prefix` (every name of the region when `prefix` is empty), all
    // of them or (`one_level`) those with no "/" after it.
    std::string prefix;
    bool one_level = false;
};

Page<Item> listed(const Snapshot& snapshot, const std::string& region, const Range& range,
                  const Selection& select, Window window) {
    const auto& [state, now] = snapshot;
    if (range.one_level) {
        const ChildKey low{region, range.prefix, std::string()};
        // Appending a zero byte gives the smallest string greater than the prefix, so the range
        // from low to high holds the children of this one parent and no other.
        const ChildKey high{region, range.prefix + '\0', std::string()};
        const auto expired = expired_in<ChildKey>(
            state, now,
            [&](const std::string& at, const std::string& name) -> std::optional<ChildKey> {
                if (at != region || parent_of(name) != range.prefix) return std::nullopt;
                return ChildKey{at, range.prefix, name};
            });
        return page_of(state.children, low, high, expired, now, select, window);
    }
    // Every name with the prefix sorts before the prefix with its last byte ("/") raised by one.
    const Key low{region, range.prefix};
    // By the same step, this is the first key past the region, the bound used when there is no
    // prefix.
    Key high{region + '\0', std::string()};
    if (!range.prefix.empty()) {
        high = {region, range.prefix};
        // "/a/" becomes "/a0", because "0" follows "/" in byte order. A prefix that is not empty
        // must end in "/", as path_prefix makes it, for the raised byte to be right.
        high.second.back() = static_cast<char>(high.second.back() + 1);
    }
    const auto expired = expired_in<Key>(
        state, now, [&](const std::string& at, const std::string& name) -> std::optional<Key> {
            if (at != region || !name.starts_with(range.prefix)) return std::nullopt;
            return Key{at, name};
        });
    return page_of(state.parameters, low, high, expired, now, select, window);
}

}  // namespace

ParameterStore::Snapshot ParameterStore::snapshot() {
    Snapshot out;
    // State and time are taken together, so a whole page judges expiry at one instant, and the
    // walk over it happens after the lock is released.
    read([&](const State& state, const Book&, double now) { out = {state, now}; });
    return out;
}

json ParameterStore::get_with_decryption(const std::string& region, std::string_view text,
                                         bool decrypt, const models::caller::Caller& caller) {
    // Secret references take their own route: neither the decrypt flag nor a version selector from
    // here applies to them.
    if (text.starts_with(reference_prefix)) return secret_reference(region, text, caller);
    const auto wanted = reference(region, text);
    ParameterPtr parameter;
    VersionPtr version;
    read([&](const State& state, const Book& book, double now) {
        parameter = active_parameter(state, book, region, wanted, now);
        version = selected(*parameter, wanted.selector);
    });
    // Runs outside the read callback, so any decryption does not hold the lock; the two shared
    // pointers keep the parameter and version alive even if a put replaces them meanwhile.
    return encoded(*parameter, *version, wanted.selector, decrypt, caller);
}

json ParameterStore::get_many_with_decryption(const std::string& region,
                                              const std::vector<std::string>& names, bool decrypt,
                                              const models::caller::Caller& caller) {
    if (names.empty() || names.size() > 10) throw name_count();
    std::vector<json> found;
    json invalid = json::array();
    // Each name is read on its own, so a put can land between two of them. A name given twice is
    // answered twice.
    for (const auto& name : names) {
        try {
            found.push_back(get_with_decryption(region, name, decrypt, caller));
        } catch (const AwsError& error) {
            // Just these two errors turn into an entry of InvalidParameters, with the name as the
            // caller wrote it. Any other, such as a refused decryption, fails the whole batch.
            if (error.code != "ParameterNotFound" && error.code != "ParameterVersionNotFound")
                throw;
            invalid.push_back(name);
        }
    }
    // Stable, so entries with equal names, such as two versions of one parameter, keep the order
    // of the request. Every entry must carry a string under "Name".
    std::stable_sort(found.begin(), found.end(), [](const json& a, const json& b) {
        return a["Name"].get_ref<const std::string&>() < b["Name"].get_ref<const std::string&>();
    });
    return {{"InvalidParameters", std::move(invalid)}, {"Parameters", std::move(found)}};
}

Page<json> ParameterStore::by_path_with_decryption(const std::string& region, std::string_view path,
                                                   bool recursive,
                                                   const std::vector<ParameterFilter>& filters,
                                                   bool decrypt, const PageRequest& page,
                                                   const models::caller::Caller& caller) {
    if (path.empty() || !path.starts_with('/')) throw bad_path();
    // The root is let through unchecked, because trimming its slash would leave no name to
    // validate.
    if (path != "/") {
        auto trimmed = path;
        while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
        try {
            validate_name(trimmed, arn_prefix(region, account_).size() + unslashed(path).size());
        } catch (const AwsError&) {
            throw bad_path();
        }
    }
    validate_filters(filters, true);
    const auto window = page();
    const Range range{path_prefix(path), !recursive};
    // The snapshot is a temporary that ends with this statement, so the items encoded below must
    // not depend on it.
    const auto picked = listed(snapshot(), region, range, by_path_selection(filters), window);
    Page<json> out;
    out.more = picked.more;
    out.beyond = picked.beyond;
    // One entry per picked version, so a parameter appears more than once when Label filters take
    // several of its versions.
    for (const auto& item : picked.items) {
        out.items.push_back(encoded(*item.parameter, *item.version, std::nullopt, decrypt, caller));
    }
    return out;
}

}  // namespace quoravin::services::ssm

namespace quoravin::services::ssm {

std::vector<json> ParameterStore::history_with_decryption(const std::string& region,
                                                          std::string_view text, bool decrypt,
                                                          const models::caller::Caller& caller) {
    const auto wanted = plain_reference(region, text);
    ParameterPtr parameter;
    read([&](const State& state, const Book& book, double now) {
        parameter = active_parameter(state, book, region, wanted, now);
    });
    std::vector<json> out;
    // Versions come out in ascending number, oldest first, and all at once without paging; put()
    // bounds how many are kept. Labels are looked up from the parameter, since they are stored
    // there and not in the version.
    for (const auto& [number, version] : parameter->versions) {
        auto entry = encoded(*parameter, *version, std::nullopt, decrypt, caller);
        entry["Labels"] = parameter->labels_of(number);
        entry["Tier"] = version->tier;
        entry["Policies"] = encoded_policies(version->policies);
        if (const auto key = version->shown_key()) entry["KeyId"] = *key;
        if (version->description) entry["Description"] = *version->description;
        if (version->pattern) entry["AllowedPattern"] = *version->pattern;
        out.push_back(std::move(entry));
    }
    return out;
}

Page<json> ParameterStore::describe(const std::string& region,
                                    const std::vector<ParameterFilter>& filters,
                                    const PageRequest& page) {
    validate_filters(filters, false);
    const auto window = page();
    // A Path filter of one value narrows the walk to its range; the filters left, if any, are
    // judged on each parameter of it.
    Range range;
    const ParameterFilter* narrowing = nullptr;
    for (const auto& filter : filters) {
        // A Path filter with several values covers several ranges, so it cannot narrow the walk
        // and is left to describes(). With no narrowing filter the range stays empty and the walk
        // covers the whole region.
        if (filter.key != "Path" || filter.values.size() != 1) continue;
        narrowing = &filter;
        range = {path_prefix(filter.values.front()), option_of(filter) == "OneLevel"};
        break;
    }
    Selection select;
    // A lone narrowing filter needs no selection, since the range already expresses it. With Path
    // "/a" and a Type filter, the walk covers the names under "/a/" and each parameter there is
    // judged on both filters; the repeated Path test does not change the result.
    if (filters.size() > (narrowing ? 1u : 0u)) {
        select = [&filters](const Parameter& parameter, std::vector<VersionPtr>& out) {
            const bool taken = std::all_of(filters.begin(), filters.end(), [&](const auto& filter) {
                return describes(filter, parameter);
            });
            if (taken) out.push_back(parameter.versions.rbegin()->second);
        };
    }
    const auto picked = listed(snapshot(), region, range, select, window);
    Page<json> out;
    out.more = picked.more;
    out.beyond = picked.beyond;
    // Metadata is taken from the parameter and no value is encoded, which is why this call needs
    // neither a caller nor a decrypt flag.
    for (const auto& item : picked.items) out.items.push_back(item.parameter->metadata());
    return out;
}

}  // namespace quoravin::services::ssm
