/*
 * Routes console requests to the adapter of the service they concern, chosen by the location, the
 * form or the kind of the resource. A change runs in two stages: `prepare` yields a form, and
 * `execute` later turns that form into calls through `plan` and sends them one after another. S3
 * uploads and downloads take a separate path through the transfer functions and have no plan.
 * Errors from the adapters pass through unchanged, except that a change which stops midway gets a
 * note of how far it came.
 */
#include "tui/services/dispatch.hpp"

#include <string_view>
#include <utility>

#include "tui/services/ec2/ec2.hpp"
#include "tui/services/logs/logs.hpp"
#include "tui/services/mod/transfer.hpp"
#include "tui/services/s3/s3.hpp"
#include "tui/services/sqs/sqs.hpp"

namespace quoravin::tui::services {

namespace {

// A service value outside the enumeration (every service has an adapter).
[[noreturn]] void unsupported(Service) {
    // The switches on a service have no default branch, so a compiler can warn when an enumerator
    // is not handled; a value cast from outside the enumeration falls through to this throw.
    throw ApiError::local("Unknown console service");
}

}  // namespace

// The SQS and EC2 adapters are not given the location, so its prefix, filter and parent have no
// effect on their listings.
Page load(const AwsHttp& client, const std::string& region, const Location& location,
          const std::optional<std::string>& token, std::stop_token stop) {
    switch (location.service) {
        case Service::S3:
            return s3::list(client, region, location, token, std::move(stop));
        case Service::Sqs:
            return sqs::list(client, region, token, std::move(stop));
        case Service::Ec2:
            return ec2::list(client, region, token, std::move(stop));
        case Service::Logs:
            return logs::list(client, region, location, token, std::move(stop));
    }
    unsupported(location.service);
}

Resource details(const AwsHttp& client, const Resource& resource, std::stop_token stop) {
    // Checked before the kind, so a row without a region never leads to a request.
    if (!resource.actionable()) {
        return resource;
    }
    switch (resource.kind) {
        case ResourceKind::Bucket:
        case ResourceKind::Object:
            return s3::details(client, resource, std::move(stop));
        case ResourceKind::Queue:
            return sqs::details(client, resource, std::move(stop));
        case ResourceKind::Instance:
            return ec2::details(client, resource, std::move(stop));
        case ResourceKind::LogGroup:
            return logs::details(client, resource, std::move(stop));
        // Of these three only a log stream can get here, since prefixes and log events are not
        // actionable. It is returned as it was listed.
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
        case Service::Ec2:
            return ec2::form(client, region, resource, action, std::move(stop));
        case Service::Logs:
            return logs::form(client, region, location, resource, action, std::move(stop));
    }
    unsupported(location.service);
}

Plan plan(const forms::Form& form) {
    // Validation comes first so that the planners read only values the form has accepted.
    form.validate();
    switch (form.service) {
        case Service::S3:
            return s3::plan(form);
        case Service::Sqs:
            return sqs::plan(form);
        case Service::Ec2:
            return ec2::plan(form);
        case Service::Logs:
            return logs::plan(form);
    }
    unsupported(form.service);
}

std::string execute(const AwsHttp& client, const forms::Form& form, std::stop_token stop) {
    if (form.service == Service::S3 && form.action == forms::Action::UploadObject) {
        if (!form.resource) throw ApiError::local("No bucket selected");
        // The form's resource is the bucket, so a copy is reshaped into the object to write. For
        // bucket "b" and key "x/y.txt" the copy is named "x/y.txt" and its `bucket` detail is "b".
        Resource object = *form.resource;
        object.kind = ResourceKind::Object;
        object.name = std::string(form.value("key"));
        object.details["bucket"] = form.resource->name;
        upload(client, form.region, s3::object_call(object, "PUT", {}, ""),
               std::string(form.value("source")), std::move(stop));
        return "Upload completed";
    }
    if (form.service == Service::S3 && form.action == forms::Action::DownloadObject) {
        if (!form.resource) throw ApiError::local("No object selected");
        // Only the exact text "true" in the overwrite field permits overwriting.
        download(client, form.region, s3::object_call(*form.resource, "GET", {}, ""),
                 std::string(form.value("destination")), form.value("overwrite") == "true",
                 std::move(stop));
        return "Download completed";
    }
    // The whole plan exists before anything is sent, so a form that fails validation or planning
    // changes nothing on the server.
    const Plan calls = plan(form);
    std::size_t succeeded = 0;
    for (const auto& call : calls) {
        try {
            // The stop token is passed without a move because the following calls need it too.
            client.call(form.region, call, stop);
        } catch (ApiError& error) {
            // Calls that already succeeded are not undone. If the third of three fails, the
            // message starts with "Partial application: 2 requests succeeded."; a failure of the
            // first call keeps its own message. The error is caught by reference, so the bare
            // `throw` passes on the edited object.
            if (succeeded > 0) {
                error.message = "Partial application: " + std::to_string(succeeded) +
                                " requests succeeded. " + error.message;
            }
            throw;
        }
        ++succeeded;
    }
    return "Applied; refreshing authoritative state";
}

std::string console_output(const AwsHttp& client, const Resource& instance, std::stop_token stop) {
    return ec2::output(client, instance, std::move(stop));
}

std::string instance_events(const AwsHttp& client, const Resource& instance, std::stop_token stop) {
    return ec2::events(client, instance, std::move(stop));
}

}  // namespace quoravin::tui::services
