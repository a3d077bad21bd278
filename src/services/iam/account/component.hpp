// AccountSettings: the account alias and the authorization details of the account.
// A component of the IAM directory, which owns it (one per directory, never copied); safe
// to use from any thread: its state is the catalog's, reached under the catalog's lock.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/engine/component.hpp"
#include "services/iam/account/account.hpp"
#include "services/iam/paging.hpp"

namespace quoravin::services::iam::directory {

class IamComponents;

class AccountSettings : engine::Component<IamComponents> {
  public:
    using Component::Component;

    // Removes the account alias when it is exactly `alias` ("Invalid account alias" for a bad
    // one, NoSuchEntity "account alias" otherwise).
    void delete_account_alias(std::string_view alias);
    // Every detail that `filters` take, from one snapshot, in listing order.
    std::vector<account::Detail> account_authorization_details(
        const std::vector<std::string>& filters) const;

    // The account summary, by key.
    std::map<std::string, std::int64_t> summary() const;
    // One page of the details that `filters` take, from one read; only the page's details are
    // built. `scope`, `filter`, `marker` and `max_items` as paging::paginate takes them.
    paging::Page<account::Detail> details_page(const std::vector<std::string>& filters,
                                               std::string_view scope, std::string_view filter,
                                               const std::optional<std::string>& marker,
                                               std::optional<std::int64_t> max_items) const;
    // The account alias: created (the alias checked by the caller), and listed.
    void create_account_alias(std::string_view alias);
    std::vector<std::string> account_aliases() const;
    // The version of the global endpoint's session tokens.
    void set_sts_token_version(std::int64_t version);
};

}  // namespace quoravin::services::iam::directory
