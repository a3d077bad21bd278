#include "tui/services/mod/dispatch.hpp"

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

Page load(const AwsHttp& /*client*/, const std::string& /*region*/, const Location& location,
          const std::optional<std::string>& /*token*/, std::stop_token /*stop*/) {
    unsupported(location.service);
}

Resource details(const AwsHttp& /*client*/, const Resource& resource, std::stop_token /*stop*/) {
    if (!resource.actionable()) {
        return resource;
    }
    switch (resource.kind) {
        case ResourceKind::Bucket:
        case ResourceKind::Object:
        case ResourceKind::Queue:
        case ResourceKind::Instance:
        case ResourceKind::LogGroup:
            unsupported(service_of(resource.kind));
        case ResourceKind::Prefix:
        case ResourceKind::LogStream:
        case ResourceKind::LogEvent:
            break;
    }
    return resource;
}

forms::Form prepare(const AwsHttp& /*client*/, const std::string& /*region*/,
                    const Location& location, const std::optional<Resource>& /*resource*/,
                    forms::Action /*action*/, std::stop_token /*stop*/) {
    unsupported(location.service);
}

Plan plan(const forms::Form& form) {
    form.validate();
    unsupported(form.service);
}

std::string execute(const AwsHttp& /*client*/, const forms::Form& form, std::stop_token /*stop*/) {
    unsupported(form.service);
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
