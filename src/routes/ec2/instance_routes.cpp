/*
 * Builds the handler that answers for a single instance. It cuts the prefix off the path, splits
 * the rest at its first slash into an ID and a leaf, and passes both the decoded ID and the query
 * to the events or console route. Unknown paths are refused before the method is looked at, so a
 * POST to one gets 404, not 405.
 */
#include "routes/ec2/instance_routes.hpp"

#include "models/url/url_text.hpp"
#include "routes/ec2/console.hpp"
#include "routes/ec2/events.hpp"
#include "routes/ec2/quoravin.hpp"

namespace quoravin::routes::ec2::quoravin {

namespace {

AwsResponse not_found() { return error_response(AwsError("NotFound", "No such route", 404)); }

}  // namespace

gateway::AdmittedAnswer instance_routes(std::shared_ptr<const InstanceEventsRoute> events,
                                        std::shared_ptr<const InstanceConsoleRoute> console) {
    return [events = std::move(events), console = std::move(console)](
               const RawCall& call, const std::string&) -> AwsResponse {
        std::string_view rest(call.path);
        if (!rest.starts_with(instances_prefix)) return not_found();
        rest.remove_prefix(instances_prefix.size());
        const auto slash = rest.find('/');
        // For "i-1/events" the slash is at 3 and the leaf is "events"; a slash at 0 would mean an
        // empty ID.
        if (slash == 0 || slash == std::string_view::npos) return not_found();
        const auto leaf = rest.substr(slash + 1);
        // A null route makes its leaf unknown, so it is never dereferenced below.
        const bool is_events = leaf == "events" && events;
        const bool is_console = leaf == "console" && console;
        if (!is_events && !is_console) return not_found();
        if (call.method != "GET") {
            return error_response(AwsError(
                "MethodNotAllowed", "The method " + call.method + " is not allowed here", 405));
        }
        const auto id = models::url::text::percent_decode(rest.substr(0, slash));
        // The split came before decoding, so "a%2Fb/events" reaches here as the ID "a/b" and is
        // refused.
        if (id.find('/') != std::string::npos) return not_found();
        const auto query = query_map(call);
        if (is_events) return events->answer(id, query, call);
        return console->connect(id, query, call);
    };
}

}  // namespace quoravin::routes::ec2::quoravin
