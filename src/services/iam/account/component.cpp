/*
 * Runs the account functions on the catalog's state: changes inside a transaction, queries inside
 * a read, so that each call sees one consistent state. The full listing and the paged one share
 * the same walk; the first builds every detail, the second passes on the paginator's starting
 * position and visitor.
 */
#include "services/iam/account/component.hpp"

#include <functional>

#include "services/iam/catalog/catalog.hpp"
#include "services/iam/components.hpp"
#include "services/iam/errors.hpp"

namespace quoravin::services::iam::directory {

void AccountSettings::delete_account_alias(std::string_view alias) {
    account::alias_valid(alias);
    state_.catalog().transact([&](catalog::IamState& state) {
        const auto* stored = state.account_settings.find("alias");
        // A stored value that is not a text counts as no alias; the type test must come before
        // `get_ref`, which throws on another type.
        if (stored == nullptr || !stored->is_string() ||
            stored->get_ref<const std::string&>() != alias) {
            throw no_such("account alias", alias);
        }
        state.account_settings.erase("alias");
    });
}

std::vector<account::Detail> AccountSettings::account_authorization_details(
    const std::vector<std::string>& filters) const {
    // Checked before the read, so a bad filter fails before any detail is built.
    account::validate_filters(filters);
    return state_.catalog().read([&](const catalog::IamState& state) {
        std::vector<account::Detail> out;
        account::walk_details(state, filters, 0, [&](const std::function<account::Detail()>& make) {
            // `make` builds from `state`, so it has to run here, inside the read. Returning true
            // carries the walk to its end.
            out.push_back(make());
            return true;
        });
        return out;
    });
}

std::map<std::string, std::int64_t> AccountSettings::summary() const {
    return state_.catalog().read(
        [](const catalog::IamState& state) { return account::summary(state); });
}

paging::Page<account::Detail> AccountSettings::details_page(
    const std::vector<std::string>& filters, std::string_view scope, std::string_view filter,
    const std::optional<std::string>& marker, std::optional<std::int64_t> max_items) const {
    return state_.catalog().read([&](const catalog::IamState& state) {
        return paging::paginate_from<account::Detail>(
            [&](std::size_t from, const auto& visit) {
                // The answer tells the paginator whether the listing reaches position `from`.
                return account::walk_details(state, filters, from, visit);
            },
            scope, filter, marker, max_items);
    });
}

void AccountSettings::create_account_alias(std::string_view alias) {
    state_.catalog().transact(
        [&](catalog::IamState& state) { account::create_account_alias(state, alias); });
}

std::vector<std::string> AccountSettings::account_aliases() const {
    return state_.catalog().read(
        [](const catalog::IamState& state) { return account::account_aliases(state); });
}

void AccountSettings::set_sts_token_version(std::int64_t version) {
    state_.catalog().transact(
        [&](catalog::IamState& state) { account::set_sts_token_version(state, version); });
}

}  // namespace quoravin::services::iam::directory
