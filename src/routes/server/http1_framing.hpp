// HTTP/1.1 framing shared by the connection threads and the event loops: reading a request head
// into an HttpRequest, checking its transfer codings, and writing a reply's head. Stateless.
#pragma once

#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <string>
#include <string_view>

#include "routes/server/message.hpp"

namespace quoravin::routes::server {

using Parser = boost::beast::http::request_parser<boost::beast::http::buffer_body>;

// RFC 9112 6.3: a request whose transfer codings do not end in "chunked", once, cannot be framed.
bool framable_codings(const Parser::value_type& head);

// Fills `request` with the head's request line and fields, in the storage of what it held; an
// absolute-form target is taken as its origin form (take_absolute_form).
void take_head(HttpRequest& request, const Parser::value_type& head);

// A bodiless reply of `status`, with "connection: close" when `close`.
std::string status_only(unsigned status, bool close);

// Writes into `head` (its storage reused) the HTTP/1.1 head of `response` to `request`: the
// status line, the response's headers less the framing ones, the content-length, "connection:
// close" unless `keep_alive`, and the date. True when a body (or the stream) follows the head.
bool compose_head(const HttpRequest& request, const HttpResponse& response, bool keep_alive,
                  std::string& head);

}  // namespace quoravin::routes::server
