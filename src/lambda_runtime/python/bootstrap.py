"""The Python runtime's bootstrap: loads the function's handler and serves invocations from the
Lambda Runtime API ($AWS_LAMBDA_RUNTIME_API) until the process ends. Standard library only.

The handler ("module.function", the module may name a path below the task root with "/") is
imported once at start, with $LAMBDA_TASK_ROOT first on sys.path. An import failure is reported
as an init error; each invocation calls handler(event, context) and posts the JSON result, or
the exception as {"errorMessage", "errorType", "requestId", "stackTrace"}.
"""
import http.client
import importlib
import json
import os
import sys
import time
import traceback

API = "/2018-06-01/runtime"


class RuntimeApi:
    def __init__(self, address):
        host, _, port = address.rpartition(":")
        self.host, self.port = host, int(port)
        self.connection = None

    def request(self, method, path, body=None, headers=None):
        for attempt in (1, 2):
            if self.connection is None:
                self.connection = http.client.HTTPConnection(self.host, self.port)
            try:
                self.connection.request(method, API + path, body=body, headers=headers or {})
                response = self.connection.getresponse()
                return response, response.read()
            except (http.client.HTTPException, ConnectionError):
                self.connection.close()
                self.connection = None
                if attempt == 2:
                    raise

    def next(self):
        return self.request("GET", "/invocation/next")

    def post(self, path, payload, error_type=None):
        headers = {"Content-Type": "application/json"}
        if error_type:
            headers["Lambda-Runtime-Function-Error-Type"] = error_type
        self.request("POST", path, body=payload, headers=headers)


class LambdaContext:
    def __init__(self, request_id, deadline_ms, arn, client_context, identity):
        self.aws_request_id = request_id
        self.invoked_function_arn = arn
        self.function_name = os.environ.get("AWS_LAMBDA_FUNCTION_NAME")
        self.function_version = os.environ.get("AWS_LAMBDA_FUNCTION_VERSION")
        self.memory_limit_in_mb = os.environ.get("AWS_LAMBDA_FUNCTION_MEMORY_SIZE")
        self.log_group_name = os.environ.get("AWS_LAMBDA_LOG_GROUP_NAME")
        self.log_stream_name = os.environ.get("AWS_LAMBDA_LOG_STREAM_NAME")
        self.client_context = json.loads(client_context) if client_context else None
        self.identity = json.loads(identity) if identity else None
        self._deadline_ms = deadline_ms

    def get_remaining_time_in_millis(self):
        return max(self._deadline_ms - int(time.time() * 1000), 0)


class FaultError(Exception):
    def __init__(self, error_type, message, trace=None):
        super().__init__(message)
        self.error_type, self.message, self.trace = error_type, message, trace or []


def error_of(exception):
    if isinstance(exception, FaultError):
        return exception.error_type, exception.message, exception.trace
    trace = traceback.format_list(traceback.extract_tb(exception.__traceback__))
    return type(exception).__name__, str(exception), trace


def report(error_type, message, trace, request_id=None):
    """Logs the error as the runtime does and returns its JSON body."""
    body = {"errorMessage": message, "errorType": error_type, "requestId": request_id or "",
            "stackTrace": trace}
    lines = "".join(trace).rstrip("\n")
    print(f"[ERROR] {error_type}: {message}" + (f"\nTraceback (most recent call last):\n{lines}" if lines else ""),
          flush=True)
    return json.dumps(body).encode()


def load_handler(text):
    module_name, _, function_name = text.rpartition(".")
    if not module_name or not function_name:
        raise FaultError("Runtime.MalformedHandlerName",
                         f"Bad handler '{text}': not enough values to unpack (expected 2, got 1)")
    module_name = module_name.replace("/", ".")
    try:
        module = importlib.import_module(module_name)
    except SyntaxError as error:
        raise FaultError("Runtime.UserCodeSyntaxError", f"Syntax error in module '{module_name}': {error}",
                         traceback.format_list(traceback.extract_tb(error.__traceback__)))
    except Exception as error:
        raise FaultError("Runtime.ImportModuleError", f"Unable to import module '{module_name}': {error}")
    handler = getattr(module, function_name, None)
    if handler is None:
        raise FaultError("Runtime.HandlerNotFound", f"Handler '{function_name}' missing on module '{module_name}'")
    return handler


def main():
    sys.stdout.reconfigure(line_buffering=True)
    task_root = os.environ.get("LAMBDA_TASK_ROOT", "/var/task")
    sys.path.insert(0, task_root)
    api = RuntimeApi(os.environ["AWS_LAMBDA_RUNTIME_API"])
    try:
        handler = load_handler(os.environ.get("_HANDLER", ""))
    except Exception as error:
        error_type, message, trace = error_of(error)
        api.post("/init/error", report(error_type, message, trace), error_type)
        sys.exit(1)
    while True:
        response, event_bytes = api.next()
        if response.status != 200:
            time.sleep(0.01)
            continue
        request_id = response.getheader("Lambda-Runtime-Aws-Request-Id")
        context = LambdaContext(request_id, int(response.getheader("Lambda-Runtime-Deadline-Ms") or 0),
                                response.getheader("Lambda-Runtime-Invoked-Function-Arn"),
                                response.getheader("Lambda-Runtime-Client-Context"),
                                response.getheader("Lambda-Runtime-Cognito-Identity"))
        try:
            try:
                event = json.loads(event_bytes) if event_bytes else {}
            except ValueError as error:
                raise FaultError("Runtime.UnmarshalError", f"Unable to unmarshal input: {error}")
            result = handler(event, context)
            try:
                payload = json.dumps(result).encode()
            except (TypeError, ValueError) as error:
                raise FaultError("Runtime.MarshalError", f"Unable to marshal response: {error}")
        except Exception as error:
            error_type, message, trace = error_of(error)
            api.post(f"/invocation/{request_id}/error", report(error_type, message, trace, request_id), error_type)
            continue
        api.post(f"/invocation/{request_id}/response", payload)


if __name__ == "__main__":
    main()
