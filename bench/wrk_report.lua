-- wrk hook for the bench scripts: after the run, one machine-readable line with the request
-- count, duration (µs), latency percentiles (µs) and error counts. wrk counts any status of 400
-- or more as an error in `errors.status`; the scripts read 5xx apart from their own checks.
done = function(summary, latency, requests)
  local e = summary.errors
  io.write(string.format(
    "WRK_REPORT requests=%d duration_us=%d p50_us=%d p90_us=%d p99_us=%d max_us=%d mean_us=%.1f " ..
    "status_errors=%d connect_errors=%d read_errors=%d write_errors=%d timeouts=%d\n",
    summary.requests, summary.duration, latency:percentile(50), latency:percentile(90),
    latency:percentile(99), latency.max, latency.mean, e.status, e.connect, e.read, e.write,
    e.timeout))
end
