/*
 * Turns a request into an operation name and a JSON object in two stages: the body is bounded, and
 * inflated if encoded, then the headers pick one of three readers for the text. decode throws its
 * refusals as AwsError, and decoding catches them, so that one result can be kept and every reader
 * gets the same pair or the same refusal from get. decoding_of reuses the result held by a Judged
 * operation and decodes afresh otherwise. The state shared between calls is one atomic counter.
 */
#include "routes/cloudwatch/wire/decode.hpp"

#include <array>
#include <atomic>

#include <zlib.h>

#include "models/decoded_bound.hpp"
#include "models/json/footprint.hpp"
#include "models/json/reader.hpp"
#include "models/query.hpp"
#include "routes/cloudwatch/wire/cbor.hpp"
#include "routes/cloudwatch/wire/query_tree.hpp"

namespace quoravin::routes::cloudwatch::wire {

namespace {

using nlohmann::json;

// Relaxed order is enough, because the count guards no other data.
std::atomic<std::uint64_t> decoded_calls{0};

AwsError decode_fault(std::string message) {
    return AwsError("InvalidParameterValue", std::move(message), 400);
}

// The gzip stream inflated, stopping one byte past the limit.
std::string inflate_body(std::string_view compressed) {
    z_stream stream{};
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer, so a raw deflate
    // or zlib stream is refused.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK) throw AwsError::internal("Cannot inflate");
    // Frees zlib's state on every way out, the throws included. It is declared after inflateInit2
    // has succeeded, so there is state to free.
    struct End {
        z_stream* stream;
        ~End() { inflateEnd(stream); }
    } end{&stream};
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream.avail_in = static_cast<uInt>(compressed.size());
    std::string out;
    std::array<char, 32768> buffer;
    while (true) {
        stream.next_out = reinterpret_cast<Bytef*>(buffer.data());
        stream.avail_out = static_cast<uInt>(buffer.size());
        const int status = inflate(&stream, Z_NO_FLUSH);
        const auto produced = buffer.size() - stream.avail_out;
        // out holds at most kMaxBody bytes here, so the subtraction cannot wrap. After 32 full
        // buffers it holds exactly 1048576, and the next round may add one byte; that byte tells
        // the caller that the body is too large, without inflating the rest.
        out.append(buffer.data(), std::min<std::size_t>(produced, kMaxBody + 1 - out.size()));
        if (out.size() > kMaxBody) return out;
        if (status == Z_STREAM_END) {
            // Concatenated members read as one stream, as gzip tools read them.
            if (stream.avail_in == 0) return out;
            // The remaining input has to be another gzip member; trailing bytes of another kind
            // make the next inflate fail.
            if (inflateReset(&stream) != Z_OK) throw decode_fault("Invalid gzip body");
            continue;
        }
        if (status != Z_OK) throw decode_fault("Invalid gzip body");
        // Input that ends before Z_STREAM_END is a truncated body, refused rather than returned as
        // partial text.
        if (stream.avail_in == 0 && produced == 0) throw decode_fault("Invalid gzip body");
    }
}

Decoded query_request(const AwsRequest& request, std::string_view body) {
    if (request.path != "/") throw decode_fault("Invalid Query path");
    // Copied because the form's pairs are appended. The query string's pairs stay in front, so its
    // Action wins over one in the form.
    auto parameters = request.query;
    if (!body.empty()) {
        // An inflated body was not seen by the gateway's bound.
        if (!models::decoded_bound::within(models::query::form_footprint(body), body.size())) {
            throw models::decoded_bound::too_dense();
        }
        auto form = models::query::decode_form(body);
        parameters.insert(parameters.end(), std::make_move_iterator(form.begin()),
                          std::make_move_iterator(form.end()));
    }
    auto [operation, input] = read_query(parameters);
    return {std::move(operation), std::move(input)};
}

Decoded json_request(const AwsRequest& request, std::string_view body) {
    const auto target = request.header("x-amz-target");
    // The dot is part of the prefix, so neither the bare service name nor a longer name that
    // begins with it passes.
    const std::string prefix = std::string(kTargetPrefix) + ".";
    if (request.method != "POST" || request.path != "/" || !target ||
        target->size() < prefix.size() || !target->starts_with(prefix)) {
        throw decode_fault("Invalid JSON operation target");
    }
    // Measured on the text, before parse builds the tree, since a body within the size limit can
    // still hold a huge number of tiny values such as ",0".
    if (!models::decoded_bound::within(models::json::text_footprint(body), body.size())) {
        throw models::decoded_bound::too_dense();
    }
    json input;
    try {
        input = models::json::parse(body);
    } catch (const std::exception&) {
        throw decode_fault("Invalid JSON");
    }
    if (!input.is_object()) throw decode_fault("Request must be an object");
    return {*request.target_action(), std::move(input)};
}

Decoded cbor_request(const AwsRequest& request, std::string_view body) {
    if (request.method != "POST" || request.header("smithy-protocol") != "rpc-v2-cbor") {
        throw decode_fault("Invalid CBOR protocol");
    }
    std::string_view path = request.path;
    if (!path.starts_with(kCborPath)) throw decode_fault("Invalid CBOR operation path");
    path.remove_prefix(kCborPath.size());
    // What remains is the operation name, such as "ListMetrics"; a further slash means a deeper
    // path.
    if (path.find('/') != std::string_view::npos) {
        throw decode_fault("Invalid CBOR operation path");
    }
    json input = read_cbor(body);
    if (!input.is_object()) throw decode_fault("Request must be an object");
    return {std::string(path), std::move(input)};
}

}  // namespace

WireProtocol protocol(const AwsRequest& request) {
    const auto type = request.header("content-type");
    // A prefix match lets parameters follow, as in "application/cbor; charset=x"; 16 is the length
    // of the bare type.
    if (type && type->size() >= 16 && type->starts_with("application/cbor")) {
        return WireProtocol::Cbor;
    }
    if (request.header("smithy-protocol") == "rpc-v2-cbor") return WireProtocol::Cbor;
    if (request.header("x-amz-target")) return WireProtocol::Json;
    return WireProtocol::Query;
}

std::string body(const AwsRequest& request) {
    std::string out;
    if (const auto encoding = request.header("content-encoding")) {
        if (*encoding != "gzip") throw decode_fault("Unsupported content encoding");
        out = inflate_body(request.body.view());
    } else {
        out = request.body.str();
    }
    if (out.size() > kMaxBody) throw decode_fault("CloudWatch body exceeds 1 MiB");
    return out;
}

Decoded decode(const AwsRequest& request) {
    if (request.method != "POST" && request.method != "GET") {
        throw decode_fault("CloudWatch requires POST or Query GET");
    }
    // Plain bodies are read in place; only a gzip body is inflated into a copy.
    std::string inflated;
    std::string_view text = request.body.view();
    if (request.header("content-encoding")) {
        inflated = body(request);
        // text now views inflated, which therefore has to live until the reader below returns.
        text = inflated;
    } else if (text.size() > kMaxBody) {
        throw decode_fault("CloudWatch body exceeds 1 MiB");
    }
    switch (protocol(request)) {
        case WireProtocol::Query:
            return query_request(request, text);
        case WireProtocol::Json:
            return json_request(request, text);
        case WireProtocol::Cbor:
            break;
    }
    return cbor_request(request, text);
}

const Decoded& Decoding::get() const {
    // Throws a copy, so the kept refusal can be thrown again to the next reader. Without a refusal
    // the pair must be present, as decoding leaves it; a default-built Decoding has neither.
    if (refusal) throw *refusal;
    return *decoded;
}

Decoding decoding(const AwsRequest& request) {
    // Counted before decode runs, so refused requests count too.
    decoded_calls.fetch_add(1, std::memory_order_relaxed);
    Decoding out;
    try {
        out.decoded = decode(request);
    } catch (const AwsError& error) {
        out.refusal = error;
    }
    return out;
}

std::uint64_t decodings() { return decoded_calls.load(std::memory_order_relaxed); }

std::shared_ptr<const Decoding> decoding_of(const AwsRequest& request) {
    // The cast also gives null when the request has no operation, which leads to a fresh decoding
    // below.
    if (const auto* judged = dynamic_cast<const Judged*>(request.operation.get())) {
        // Shares the judgment's ownership: no copy, no allocation.
        return std::shared_ptr<const Decoding>(request.operation, &judged->decoding);
    }
    // The result is not stored in the request, so a second call decodes again.
    return std::make_shared<const Decoding>(decoding(request));
}

}  // namespace quoravin::routes::cloudwatch::wire
