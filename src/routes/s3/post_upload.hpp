// S3's browser POST uploads as the gateway reaches them through S3's descriptor: the form stands
// in for the signed headers, so it is parsed and its policy signature verified before the
// PutObject it stands for is authorized and answered by the S3 endpoint like any PUT. Built once
// and shared read-only; safe from any request thread.
#pragma once

#include "models/form_upload.hpp"
#include "models/service_descriptor.hpp"

namespace quoravin::routes::s3::post_upload {

// The form uploads that `endpoint` (the S3 endpoint) answers: a POST with a multipart/form-data
// body, at most post::max_form_bytes, under one of the process-wide POST permits.
models::form_upload::FormUpload form_upload(models::service::EndpointHandle endpoint);

}  // namespace quoravin::routes::s3::post_upload
