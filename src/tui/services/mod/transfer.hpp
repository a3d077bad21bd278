// The console's file transfers: an upload of a local file into an object, and a download of an
// object into a local file through a ".quoravin-<uuid>.part" file beside the destination that is
// published by a hard link (or a rename when overwriting) and always removed. Both stream: the
// upload is read twice (for its digest, then as the body in chunks of at most 4096 bytes) and
// each chunk of a download is written as it arrives, so files of any size move in a small fixed
// amount of memory. Blocking; throws ApiError with console texts, never the operating system's.
#pragma once

#include <stop_token>
#include <string>

#include "clients/aws_http/aws_http.hpp"
#include "clients/aws_http/call.hpp"

namespace quoravin::tui::services {

// Sends `call` (a PUT) for `region` with the bytes of the regular file at `source` as its body,
// exactly the size that was hashed for the signature ("Cannot read upload source" when the file
// shrank meanwhile).
void upload(const clients::aws_http::AwsHttp& client, const std::string& region,
            clients::aws_http::Call call, const std::string& source, std::stop_token stop = {});

// Sends `call` (a GET) for `region` and writes its body to `destination`; an existing
// destination is replaced only when `overwrite`. No chunk of the body within the client's
// silence limit is "Download deadline exceeded", a body that fails "Download interrupted".
void download(const clients::aws_http::AwsHttp& client, const std::string& region,
              clients::aws_http::Call call, const std::string& destination, bool overwrite,
              std::stop_token stop = {});

}  // namespace quoravin::tui::services
