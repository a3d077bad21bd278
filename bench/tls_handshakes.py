"""Full TLS handshakes per second (a new connection and no session reuse each time) from several
client processes at once, for one server name. Used by bench/tls_load.sh:

  tls_handshakes.py files PORT NAME CAFILE DURATION PROCESSES
      the rate against a server already listening on 127.0.0.1:PORT;
  tls_handshakes.py acm NAME LEAF KEY CAFILE DURATION PROCESSES
      quoravin started with a TLS listener, LEAF and KEY imported into ACM and served for NAME
      through an API Gateway custom domain name: the rate with that one certificate stored, then
      with 1,000 stored. One "label: rate" line per row.
"""
import multiprocessing
import os
import socket
import ssl
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))


def _handshakes(port, name, cafile, duration, results):
    context = ssl.create_default_context(cafile=cafile)
    done = 0
    end = time.monotonic() + duration
    while time.monotonic() < end:
        with socket.create_connection(("127.0.0.1", port), timeout=10) as raw:
            with context.wrap_socket(raw, server_hostname=name):
                done += 1
    results.put(done)


def rate(port, name, cafile, duration, processes):
    results = multiprocessing.Queue()
    workers = [multiprocessing.Process(target=_handshakes,
                                       args=(port, name, cafile, duration, results))
               for _ in range(processes)]
    for worker in workers:
        worker.start()
    total = sum(results.get() for _ in workers)
    for worker in workers:
        worker.join()
    return total / duration


def acm_rows(name, leaf, key, cafile, duration, processes):
    from harness import Server, start_on_free_port

    # The harness finds the listeners in the server's start log, so the log keeps its level.
    make = lambda port: Server(env={"QUORAVIN_TLS_LISTEN": f"127.0.0.1:{port}"})
    server = start_on_free_port(make)
    try:
        tls_port = server.announced_port("HTTPS")
        acm = server.client("acm")
        with open(leaf, "rb") as read:
            certificate = read.read()
        with open(key, "rb") as read:
            private_key = read.read()
        with open(cafile, "rb") as read:
            chain = read.read()
        # The leaf is signed by the run's own authority, so its chain goes with it.
        material = {"Certificate": certificate, "PrivateKey": private_key, "CertificateChain": chain}
        arn = acm.import_certificate(**material)["CertificateArn"]
        server.client("apigateway").create_domain_name(
            domainName=name, regionalCertificateArn=arn,
            endpointConfiguration={"types": ["REGIONAL"]})
        rows = [("ACM, 1 certificate stored", rate(tls_port, name, cafile, duration, processes))]
        for _ in range(999):
            acm.import_certificate(**material)
        rows.append(("ACM, 1,000 certificates stored",
                     rate(tls_port, name, cafile, duration, processes)))
        return rows
    finally:
        server.close()


def main(argv):
    if len(argv) == 7 and argv[1] == "files":
        port, name, cafile, duration, processes = argv[2:]
        print(f"files: {rate(int(port), name, cafile, int(duration), int(processes)):.0f}")
        return 0
    if len(argv) == 8 and argv[1] == "acm":
        name, leaf, key, cafile, duration, processes = argv[2:]
        for label, value in acm_rows(name, leaf, key, cafile, int(duration), int(processes)):
            print(f"{label}: {value:.0f}")
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
