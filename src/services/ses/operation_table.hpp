// The operation table of SES, for both of its interfaces, and the handlers it names, each
// defined in the file of its family. `Ses::route` runs a row's handler under the lock on the
// working region. Constant data; safe to share between threads.
#pragma once

#include <nlohmann/json.hpp>
#include <span>
#include <string_view>

#include "models/operation_table.hpp"
#include "models/request.hpp"
#include "services/ses/book.hpp"

namespace quoravin::services::ses {

class Ses;

// What an operation's handler is given: the service (account, ids, clock, attachments), the
// request, the operation's name, its input members (a JSON object) and its region's working
// state, whose writes are taken back when the handler (or anything after it) throws. A handler
// answers the result tree or throws AwsError.
struct Call {
    const Ses& ses;
    const models::request::AwsRequest& request;
    std::string_view operation;
    const nlohmann::json& input;
    Working& region;
};

using Handler = nlohmann::json (*)(Call& call);
using Operation = models::operation_table::Operation<Handler>;

// The row of `name`, compared exactly; null for a name SES does not serve.
const Operation* operation_named(std::string_view name);
// Every row, in the table's order.
std::span<const Operation> operation_rows();

// Identities (identities.cpp).
nlohmann::json verify_email(Call& call);
nlohmann::json verify_domain(Call& call);
nlohmann::json verify_dkim(Call& call);
nlohmann::json create_email_identity(Call& call);
nlohmann::json delete_identity(Call& call);
nlohmann::json list_identities(Call& call);
nlohmann::json get_email_identity(Call& call);
nlohmann::json verification_attributes(Call& call);
// Identity attributes and policies (attributes.cpp).
nlohmann::json set_dkim(Call& call);
nlohmann::json set_mail_from(Call& call);
nlohmann::json set_feedback(Call& call);
nlohmann::json set_notification_topic(Call& call);
nlohmann::json get_dkim_attributes(Call& call);
nlohmann::json mail_from_attributes(Call& call);
nlohmann::json notification_attributes(Call& call);
nlohmann::json put_policy(Call& call);
nlohmann::json get_policies(Call& call);
nlohmann::json list_policies(Call& call);
nlohmann::json delete_policy(Call& call);
// Templates (templates.cpp).
nlohmann::json write_template(Call& call);
nlohmann::json get_template(Call& call);
nlohmann::json list_templates(Call& call);
nlohmann::json delete_template(Call& call);
nlohmann::json test_render(Call& call);
// Configuration sets, event destinations and tags (configuration_sets.cpp).
nlohmann::json create_configuration_set(Call& call);
nlohmann::json delete_configuration_set(Call& call);
nlohmann::json describe_configuration_set(Call& call);
nlohmann::json get_configuration_set(Call& call);
nlohmann::json list_configuration_sets(Call& call);
nlohmann::json set_sending(Call& call);
nlohmann::json put_event_destination(Call& call);
nlohmann::json delete_event_destination(Call& call);
nlohmann::json get_event_destinations(Call& call);
nlohmann::json tag_resource(Call& call);
nlohmann::json untag_resource(Call& call);
nlohmann::json list_tags(Call& call);
// Sending (send.cpp).
nlohmann::json send_one(Call& call);
nlohmann::json send_bulk(Call& call);
// Suppression and the account (account.cpp).
nlohmann::json put_suppressed(Call& call);
nlohmann::json get_suppressed(Call& call);
nlohmann::json delete_suppressed(Call& call);
nlohmann::json list_suppressed(Call& call);
nlohmann::json put_sending(Call& call);
nlohmann::json get_account(Call& call);
nlohmann::json get_send_quota(Call& call);
nlohmann::json get_send_statistics(Call& call);

}  // namespace quoravin::services::ses
