// The element S3 and its family answer an error with: "Error" holding the code and the message,
// to which the request layer's writer (routes/protocol/reply.hpp, S3XmlReply) adds what it
// knows of the request. Below the request layers so that a reply made beneath one (the object
// source of API Gateway's S3 integrations) is the same document. A pure function; safe from any
// thread.
#pragma once

#include "models/error.hpp"
#include "models/xml.hpp"

namespace quoravin::models::s3 {

// "Error" with "Code" and "Message", no namespace.
XmlNode error_element(const AwsError& error);

}  // namespace quoravin::models::s3
