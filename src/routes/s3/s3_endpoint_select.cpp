// SelectObjectContent at the S3 front: the precheck, then the Select on the blocking pool while
// this connection's thread watches its client and raises the request's cancellation flag when
// the client goes away.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

#include "models/caller.hpp"
#include "models/peer_watch.hpp"
#include "routes/s3/decode.hpp"
#include "routes/s3/s3_endpoint.hpp"
#include "services/background/background.hpp"
#include "services/s3/select/select.hpp"

namespace quoravin::routes::s3 {

namespace {

// Bounds how late a hang-up is noticed. It does not delay a finished Select, which wakes the
// waiting thread through the condition variable.
constexpr auto client_check_period = std::chrono::milliseconds(50);

// What the Select task hands back to the waiting thread.
struct SelectOutcome {
    // Guards done, response and error. The cancellation flag is used outside it, so the Select can
    // read it while the other thread waits.
    std::mutex mutex;
    std::condition_variable changed;
    bool done = false;
    std::optional<AwsResponse> response;
    std::optional<AwsError> error;
    services::s3::select::Cancellation cancelled{false};
};

}  // namespace

// Decoding and the precheck run on the calling thread, so a refused request never takes a place on
// the pool.
AwsResponse S3Endpoint::select_object(const AwsRequest& request, std::string_view bucket,
                                      std::string_view raw_key) const {
    try {
        const auto key = decode::key(raw_key);
        precheck(request, bucket, key);
        services::s3::select::SelectCall call{
            decode::body(request), request.query_value("versionId"),
            models::s3::Headers(request.headers.begin(), request.headers.end()),
            models::caller::Caller::request(request)};
        // Shared with the task, because the task still has to unlock the mutex after this thread
        // may have seen done and returned.
        auto outcome = std::make_shared<SelectOutcome>();
        services::background::RuntimeBackground().submit_correlated(
            [outcome, s3 = s3_, call = std::move(call), bucket = std::string(bucket), key] {
                std::optional<AwsResponse> response;
                std::optional<AwsError> error;
                // Each failure caught here becomes the outcome's error and done is still set;
                // otherwise the loop below would go on waiting.
                try {
                    response = services::s3::select::execute_with_decoder(
                        *s3, call, bucket, key, outcome->cancelled, nullptr);
                } catch (const AwsError& failure) {
                    error = failure;
                } catch (const std::exception&) {
                    error = AwsError("InternalFailure", "Select execution interrupted", 500);
                }
                // Taken only after the Select has ended, so the waiting thread can keep checking
                // its client meanwhile.
                std::lock_guard lock(outcome->mutex);
                outcome->response = std::move(response);
                outcome->error = std::move(error);
                outcome->done = true;
                outcome->changed.notify_all();
            });
        std::unique_lock lock(outcome->mutex);
        // wait_for returns the value of done, so the body runs only when a period passed without a
        // result.
        while (!outcome->changed.wait_for(lock, client_check_period,
                                          [&] { return outcome->done; })) {
            if (!outcome->cancelled.load() && models::peer_watch::gone()) {
                // The loop goes on after this: the task is asked to stop, not abandoned, and its
                // outcome is still awaited.
                outcome->cancelled.store(true);
            }
        }
        // Rethrown here so that a failed Select and a failed precheck are turned into a reply by
        // the same handler.
        if (outcome->error) throw *outcome->error;
        auto reply = std::move(*outcome->response);
        reply.with_header("x-amz-request-id", request.request_id);
        return reply;
    } catch (const AwsError& error) {
        return error_response(error, request, raw_key);
    } catch (const std::exception&) {
        return error_response(AwsError("InternalFailure", "Select execution interrupted", 500),
                              request, raw_key);
    }
}

}  // namespace quoravin::routes::s3
