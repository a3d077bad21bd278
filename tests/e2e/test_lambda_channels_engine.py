"""The channels between the server and its function containers on the real container engine
(skipped without one, failed under CI). A warm container shares the host's network, so both of its
listeners on 127.0.0.1 can be dialled by anyone on the host: a client that holds no secret is
refused on the invoke interface (it cannot run the function) and on the Runtime API (it can
neither take the next event nor post a response), while invocations through the server, of the
python runtime and of a custom runtime's bootstrap, go on answering with the function's own
result."""

import http.client
import io
import json
import os
import subprocess
import threading
import unittest
import zipfile

from harness import ACCOUNT_ID, SOURCE_DIR, Server, listening, require_engine
from test_lambda_invoke import CONFIG, engine_containers

ROLE = f"arn:aws:iam::{ACCOUNT_ID}:role/lambda-exec"
RUNTIMES = {"python3.11": "quoravin/lambda-python3.11:1",
            "provided.al2023": "quoravin/lambda-provided:1"}
INVOKE_PATH = "/2015-03-31/functions/function/invocations"
API = "/2018-06-01/runtime"
CARD = "4111111111111111"
HANDLER = "def charge(event, context):\n    return {'charged': event['card'][-4:]}\n"
with open(os.path.join(SOURCE_DIR, "tests", "fixtures", "lambda", "provided-echo", "bootstrap"), "rb") as f:
    ECHO_BOOTSTRAP = f.read()


def archive(runtime):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as z:
        if runtime == "python3.11":
            z.writestr("app.py", HANDLER)
        else:
            entry = zipfile.ZipInfo("bootstrap")
            entry.external_attr = 0o755 << 16
            z.writestr(entry, ECHO_BOOTSTRAP)
    return out.getvalue()


def exchange(port, method, path, body=None, timeout=20):
    """(status, body) of one request of a client that holds nothing but the port."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    try:
        connection.request(method, path, body=body)
        response = connection.getresponse()
        return response.status, response.read()
    finally:
        connection.close()


class RealEngineChannelsTest(unittest.TestCase):
    def test_outsiders_are_refused_on_both_listeners_of_a_warm_container(self):
        for image in RUNTIMES.values():
            require_engine(self, image)
        server = Server(config={"lambda": {"runtimes": RUNTIMES}})
        self.addCleanup(server.close)
        server.start()
        lam = server.client("lambda", **CONFIG)
        cases = [
            # (runtime, handler, the event, what the function answers to it)
            ("python3.11", "app.charge", {"card": CARD}, {"charged": CARD[-4:]}),
            ("provided.al2023", "function.handler", {"card": CARD}, {"card": CARD}),
        ]
        for runtime, handler, event, answer in cases:
            with self.subTest(runtime=runtime):
                name = "charge-" + runtime.replace(".", "-")
                # A cold start on a loaded machine can take longer than the default three seconds.
                lam.create_function(FunctionName=name, Runtime=runtime, Handler=handler, Role=ROLE,
                                    Code={"ZipFile": archive(runtime)}, Timeout=30)

                def invoke():
                    reply = lam.invoke(FunctionName=name, Payload=json.dumps(event).encode())
                    self.assertNotIn("FunctionError", reply)
                    return json.load(reply["Payload"])

                self.assertEqual(invoke(), answer)
                [container] = engine_containers(server, name)
                info = json.loads(subprocess.run(["docker", "inspect", container], capture_output=True,
                                                 text=True, timeout=60).stdout)[0]
                listen = [v for v in info["Config"]["Env"] if v.startswith("QUORAVIN_RUNTIME_LISTEN=")]
                invoke_port = int(listen[0].rsplit(":", 1)[1])
                # The runtime, the container's first process, listens on both.
                api_ports = set(listening(info["State"]["Pid"])[0]) - {invoke_port}
                self.assertEqual(len(api_ports), 1, api_ports)
                api_port = api_ports.pop()

                # The invoke interface runs nothing for a post without the container's token.
                status, body = exchange(invoke_port, "POST", INVOKE_PATH, json.dumps(event).encode())
                self.assertEqual(status, 403, body)
                self.assertEqual(json.loads(body)["errorType"], "AccessDeniedException")
                self.assertNotIn(CARD[-4:].encode(), body)

                # An outsider waiting on the Runtime API while the server's invocation runs gets
                # no event: it is refused at once, and the function answers the server.
                outsider = {}

                def steal():
                    try:
                        outsider["next"] = exchange(api_port, "GET", API + "/invocation/next")
                    except OSError as error:
                        outsider["next"] = (None, repr(error).encode())

                thief = threading.Thread(target=steal)
                thief.start()
                self.assertEqual(invoke(), answer)
                thief.join(30)
                self.assertFalse(thief.is_alive(), "the outsider's poll of the next event still waits")
                status, body = outsider["next"]
                self.assertEqual(status, 403, body)
                self.assertNotIn(CARD.encode(), body)

                # Nor can it answer for the function, or fail it.
                forged = json.dumps({"charged": "forged"}).encode()
                for path in (API + "/invocation/any-id/response", API + "/invocation/any-id/error",
                             API + "/init/error"):
                    status, body = exchange(api_port, "POST", path, forged)
                    self.assertEqual(status, 403, (path, body))
                self.assertEqual(invoke(), answer)


if __name__ == "__main__":
    unittest.main()
