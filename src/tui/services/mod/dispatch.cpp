/*
 * Routes each console operation to the adapter of its service and carries out confirmed forms.
 * Loading goes by the location's service, details by the resource's kind, and forms and plans by
 * the service they belong to. execute() either runs an S3 transfer directly or turns the form into
 * a plan and sends its calls one after another. EC2 has no adapter here, so its paths end in a
 * thrown ApiError.
 */
#include "tui/services/mod/dispatch.hpp"

#include <string_view>
#include <utility>

#include "tui/services/logs/logs.hpp"
#include "tui/services/mod/transfer.hpp"
#include "tui/services/s3/s3.hpp"
#include "tui/services/sqs/sqs.hpp"

namespace quoravin::tui::services {

namespace {

// The refusal of a service whose console adapter is not built.
[[noreturn]] void unsupported(Service service) {
    switch (service) {
        case Service::S3:
            throw ApiError::local("S3 console support is not built yet");
        case Service::Sqs:
            throw ApiError::local("SQS console support is not built yet");
        case Service::Ec2:
            throw ApiError::local("EC2 console support is not built yet");
        case Service::Logs:
            break;
    }
    // Reached for Logs through the break above, and for a value outside the enumeration. Each path
    // must throw, because callers declared with a return type end in this function and rely on
    // [[noreturn]].
    throw ApiError::local("CloudWatch Logs console support is not built yet");
}

Service service_of(ResourceKind kind) {
    switch (kind) {
        case ResourceKind::Bucket:
        case ResourceKind::Object:
        case ResourceKind::Prefix:
            return Service::S3;
        case ResourceKind::Queue:
            return Service::Sqs;
        case ResourceKind::Instance:
            return Service::Ec2;
        case ResourceKind::LogGroup:
        case ResourceKind::LogStream:
        case ResourceKind::LogEvent:
            break;
    }
    return Service::Logs;
}

}  // namespace

Page load(const AwsHttp& client, const std::string& region, const Location& location,
          const std::optional<std::string>& token, std::stop_token stop) {
    switch (location.service) {
        case Service::S3:
            return s3::list(client, region, location, token, std::move(stop));
        case Service::Sqs:
            return sqs::list(client, region, token, std::move(stop));
        case Service::Logs:
            return logs::list(client, region, location, token, std::move(stop));
        case Service::Ec2:
            break;
    }
    unsupported(location.service);
}

Resource details(const AwsHttp& client, const Resource& resource, std::stop_token stop) {
    // Returned unchanged and without a request, as are prefixes, streams and events below, so a
    // caller can pass any row.
    if (!resource.actionable()) {
        return resource;
    }
    switch (resource.kind) {
        case ResourceKind::Bucket:
        case ResourceKind::Object:
            return s3::details(client, resource, std::move(stop));
        case ResourceKind::Queue:
            return sqs::details(client, resource, std::move(stop));
        case ResourceKind::LogGroup:
            return logs::details(client, resource, std::move(stop));
        case ResourceKind::Instance:
            // Needs no break, since the call does not return; if it could, an instance would fall
            // through and come back unchanged as if it had been refreshed.
            unsupported(service_of(resource.kind));
        case ResourceKind::Prefix:
        case ResourceKind::LogStream:
        case ResourceKind::LogEvent:
            break;
    }
    return resource;
}

forms::Form prepare(const AwsHttp& client, const std::string& region, const Location& location,
                    const std::optional<Resource>& resource, forms::Action action,
                    std::stop_token stop) {
    switch (location.service) {
        case Service::S3:
            return s3::form(client, region, location, resource, action, std::move(stop));
        case Service::Sqs:
            return sqs::form(client, region, resource, action, std::move(stop));
        case Service::Logs:
            return logs::form(client, region, location, resource, action, std::move(stop));
        case Service::Ec2:
            break;
    }
    unsupported(location.service);
}

Plan plan(const forms::Form& form) {
    // Must come first: the adapters' plan functions expect a validated form, and a throw here
    // means that no call is built. A log retention of 31, for instance, stops at this line.
    form.validate();
    switch (form.service) {
        case Service::S3:
            return s3::plan(form);
        case Service::Sqs:
            return sqs::plan(form);
        case Service::Logs:
            return logs::plan(form);
        case Service::Ec2:
            break;
    }
    unsupported(form.service);
}

std::string execute(const AwsHttp& client, const forms::Form& form, std::stop_token stop) {
    if (form.service == Service::S3 && form.action == forms::Action::UploadObject) {
        if (!form.resource) throw ApiError::local("No bucket selected");
        Resource object = *form.resource;
        object.kind = ResourceKind::Object;
        object.name = std::string(form.value("key"));
        // Read from form.resource and not from the copy, whose name has just been overwritten with
        // the object key.
        object.details["bucket"] = form.resource->name;
        upload(client, form.region, s3::object_call(object, "PUT", {}, ""),
               std::string(form.value("source")), std::move(stop));
        return "Upload completed";
    }
    if (form.service == Service::S3 && form.action == forms::Action::DownloadObject) {
        if (!form.resource) throw ApiError::local("No object selected");
        download(client, form.region, s3::object_call(*form.resource, "GET", {}, ""),
                 std::string(form.value("destination")), form.value("overwrite") == "true",
                 std::move(stop));
        return "Download completed";
    }
    // The whole plan is built before the first send, so a form that is refused changes nothing.
    const Plan calls = plan(form);
    std::size_t succeeded = 0;
    for (const auto& call : calls) {
        try {
            // stop is copied, not moved as in the single calls above, because the next iteration
            // needs it again.
            client.call(form.region, call, stop);
        } catch (ApiError& error) {
            // Calls already sent are not undone, so the message says how many took effect. If a
            // log edit plans retention, tag and untag calls and the second fails, the text starts
            // with "Partial application: 1 requests succeeded." and the untag call is not sent. A
            // failure of the first call keeps its message as it was.
            if (succeeded > 0) {
                error.message = "Partial application: " + std::to_string(succeeded) +
                                " requests succeeded. " + error.message;
            }
            // Rethrows the same object; as it was caught by non-const reference, the caller sees
            // the extended message.
            throw;
        }
        ++succeeded;
    }
    // An empty plan also ends here, without a request having been sent.
    return "Applied; refreshing authoritative state";
}

std::string console_output(const AwsHttp& /*client*/, const Resource& /*instance*/,
                           std::stop_token /*stop*/) {
    unsupported(Service::Ec2);
}

std::string instance_events(const AwsHttp& /*client*/, const Resource& /*instance*/,
                            std::stop_token /*stop*/) {
    unsupported(Service::Ec2);
}

}  // namespace quoravin::tui::services
