"""The RDS database images (scripts/rds-images) on the real container engine: PostgreSQL 15 and
MariaDB 10.11 run on the host's network as the RDS runtime runs them (the environment on
--env-file /dev/stdin, the port in the server's arguments), answer on 127.0.0.1 at that port and
nowhere else once their initialisation has ended, take hostile passwords and database names
exactly, stop cleanly, keep their data across a restart, change the master password through
`docker exec -i`, and never show a password on a command line of the host.

All containers of the module start together and are watched together while they initialise:
each entry point is found among the host's processes as it comes up and is probed on its port
(PostgreSQL answers once it takes sessions, with an authentication request), between two
readings of its PID 1's command line (which changes when the entry point hands over to the
server), and every process's command line of the host is searched for the passwords. Skipped where no engine answers or the images are not built (failed
under CI)."""

import os
import secrets
import socket
import subprocess
import sys
import threading
import time
import unittest

from harness import SOURCE_DIR, poll, quiet_port, require_engine

SCRIPT = os.path.join(SOURCE_DIR, "scripts", "rds-images")
HOSTILE = "a'b\\c;--x"
DROPPING = 'x"; drop database d;--'
BACKTICK = "a`b"
ENTRYPOINT = b"/usr/local/bin/quoravin-db-entrypoint"


def docker(*arguments, data=None, timeout=120):
    return subprocess.run(["docker", *arguments], input=data, capture_output=True, timeout=timeout)


def env_file(variables):
    """What --env-file /dev/stdin reads: one NAME=value a line, taken as written."""
    return "".join(f"{name}={value}\n" for name, value in variables.items()).encode()


def probe(port, payload):
    """The first bytes that 127.0.0.1:port sends after `payload`, b"" when nothing answers."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=2) as connection:
            connection.settimeout(2)
            if payload:
                connection.sendall(payload)
            return connection.recv(256)
    except OSError:
        return b""


def cmdline(pid):
    """The command line of a host process, None once it is gone."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read()
    except OSError:
        return None


def command_lines():
    """pid -> command line of every process of the host."""
    lines = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            line = cmdline(name)
            if line:
                lines[int(name)] = line
    return lines


def namespace_pid(pid):
    """The process's number in its own PID namespace (1 for a container's first process)."""
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("NSpid:"):
                    return int(line.split()[-1])
    except (OSError, ValueError):
        pass
    return None


def startup_message(user):
    """A PostgreSQL protocol 3.0 StartupMessage for `user` on the database "postgres"."""
    body = (3 << 16).to_bytes(4, "big") + b"user\0" + user.encode() + b"\0database\0postgres\0\0"
    return (len(body) + 4).to_bytes(4, "big") + body


class Engine:
    @classmethod
    def query(cls, box, sql, **options):
        """Runs the host's client: (output, errors, exit code) as a CompletedProcess."""
        argv, env = cls.client(box, sql, **options)
        return subprocess.run(argv, capture_output=True, text=True, env=env, timeout=60)


class Postgres(Engine):
    name = "postgres"
    image = "quoravin/rds-postgres:15"
    mount = "/var/lib/postgresql/data"
    system_databases = {"postgres", "template0", "template1"}
    shutdown_line = "database system is shut down"
    sleeper = "SELECT pg_sleep(120)"
    sleepers = "SELECT count(*) FROM pg_stat_activity WHERE query = 'SELECT pg_sleep(120)'"

    @staticmethod
    def environment(user, password, database, port):
        variables = {"POSTGRES_USER": user, "POSTGRES_PASSWORD": password}
        if database is not None:
            variables["POSTGRES_DB"] = database
        variables["PGPORT"] = str(port)
        return variables

    @staticmethod
    def arguments(port):
        return ["-c", "listen_addresses=127.0.0.1", "-c", f"port={port}"]

    @staticmethod
    def payload(box):
        return startup_message(box.user)

    @staticmethod
    def answered(reply):
        # An authentication request: the server takes connections. While it starts up it
        # answers an error ("E"), as it answers an SSLRequest "N" in every state.
        return reply[:1] == b"R"

    @staticmethod
    def client(box, sql, password=None, database="postgres", user=None):
        env = dict(os.environ, PGPASSWORD=box.password if password is None else password,
                   PGCONNECT_TIMEOUT="10")
        return ["psql", "-X", "-h", "127.0.0.1", "-p", str(box.port), "-U", user or box.user,
                "-d", database, "-v", "ON_ERROR_STOP=1", "-tAc", sql], env

    @staticmethod
    def databases(box):
        return Postgres.query(box, "SELECT datname FROM pg_database")

    @staticmethod
    def change_password(box, new):
        quoted = new.replace("'", "''")
        statement = f'ALTER USER "{box.user}" WITH PASSWORD \'{quoted}\''
        return Postgres.execute(box, statement)

    @staticmethod
    def execute(box, sql):
        return docker("exec", "-i", box.container, "psql", "-v", "ON_ERROR_STOP=1", "-U", box.user,
                      "-d", "postgres", data=sql.encode())


class MariaDb(Engine):
    name = "mariadb"
    image = "quoravin/rds-mariadb:10.11"
    mount = "/var/lib/mysql"

    @staticmethod
    def payload(box):
        return b""  # the server speaks first
    system_databases = {"information_schema", "mysql", "performance_schema", "sys"}
    shutdown_line = "mariadbd: Shutdown complete"
    sleeper = "SELECT SLEEP(120)"
    sleepers = "SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE INFO = 'SELECT SLEEP(120)'"

    @staticmethod
    def environment(user, password, database, port):
        variables = {"MYSQL_USER": user, "MYSQL_PASSWORD": password}
        if database is not None:
            variables["MYSQL_DATABASE"] = database
        return variables

    @staticmethod
    def arguments(port):
        return ["--bind-address=127.0.0.1", f"--port={port}"]

    @staticmethod
    def answered(reply):
        # The initial handshake packet: sequence 0, protocol version 10, the server's version.
        return len(reply) > 5 and reply[3] == 0 and reply[4] == 10 and b"MariaDB" in reply

    @staticmethod
    def client(box, sql, password=None, database=None, user=None):
        env = dict(os.environ, MYSQL_PWD=box.password if password is None else password)
        return ["mariadb", "--no-defaults", "-h", "127.0.0.1", "-P", str(box.port), "-u", user or box.user,
                "--connect-timeout=10", "-N", "-s", "-e", sql, *([database] if database is not None else [])], env

    @staticmethod
    def databases(box):
        return MariaDb.query(box, "SHOW DATABASES")

    @staticmethod
    def change_password(box, new):
        literal = "'" + new.replace("\\", "\\\\").replace("'", "''") + "'"
        statements = f"ALTER USER '{box.user}'@'%' IDENTIFIED BY {literal};"
        if box.user == "root":
            statements += (" ALTER USER 'root'@'localhost' IDENTIFIED VIA unix_socket OR "
                           f"mysql_native_password USING PASSWORD({literal});")
        return MariaDb.execute(box, statements)

    @staticmethod
    def execute(box, sql):
        # The container's root, through the server's socket and without a password.
        return docker("exec", "-i", box.container, "mysql", "-uroot", data=f"{sql}\n".encode())


class Box:
    """One database container of the module and what watching it found."""

    def __init__(self, engine, role, user, database):
        self.engine, self.role, self.user, self.database = engine, role, user, database
        self.password = f"{HOSTILE}-{secrets.token_hex(4)}"
        self.port = quiet_port()
        self.container = f"quoravin-test-rds-{engine.name}-{role}-{secrets.token_hex(4)}"
        self.pid = None
        self.first_command = None
        self.silent_during_initialisation = 0
        self.answered_during_initialisation = []
        self.reply = None
        self.failure = None
        self.leaks = []
        self.lock = threading.Lock()
        self.attempts = 1

    def found(self, pid, line):
        """Takes `pid` as the container's PID 1, `line` its first command line, unless one was
        taken already."""
        with self.lock:
            if self.pid is None:
                self.first_command = line
                self.pid = pid  # last: the watch begins once it is set

    def spot(self, lines):
        """Looks for the entry point among the host's command lines, as its process comes up:
        earlier than `docker run` and `docker inspect` return, which under load can be after
        the initialisation has ended."""
        for pid, line in lines.items():
            if self.initialising(line) and namespace_pid(pid) == 1:
                self.found(pid, line)
                return

    def initialising(self, line):
        """Whether `line` is the entry point's own command line while it initialises."""
        return ENTRYPOINT in line and line.endswith(f"port={self.port}\0".encode()) and \
            b"\0--serve\0" not in line

    def start(self):
        started = docker("run", "-d", "--pull", "never", "--network", "host", "--name", self.container,
                         "--env-file", "/dev/stdin", "-v", f"{self.container}:{self.engine.mount}",
                         self.engine.image, *self.engine.arguments(self.port),
                         data=env_file(self.engine.environment(self.user, self.password, self.database,
                                                               self.port)))
        if started.returncode != 0:
            self.failure = f"docker run: {started.stderr.decode()}"
            return
        pid = int(docker("inspect", "--format", "{{.State.Pid}}", self.container).stdout.decode().strip())
        # PID 1 can still be runc's init, or in the middle of its exec (an empty command line):
        # taken as the first command, neither would ever match again and no look would count.
        deadline = time.monotonic() + 10
        while self.pid is None and time.monotonic() < deadline:
            line = cmdline(pid)
            if line is not None and self.initialising(line):
                self.found(pid, line)
            elif line is None:
                return  # the watch tells why it ended
            elif line and not line.startswith(b"runc\0"):
                with self.lock:
                    if self.pid is None:
                        self.failure = "the initialisation ended before it was watched"
                return
            time.sleep(0.005)

    def watch(self):
        """One look: a probe between two readings of PID 1's command line. True once the
        database answers."""
        before = cmdline(self.pid)
        reply = probe(self.port, self.engine.payload(self))
        after = cmdline(self.pid)
        initialising = before == after == self.first_command
        if before is None:
            self.failure = "the container ended: " + self.logs()
        elif reply and initialising:
            self.answered_during_initialisation.append(reply)
        elif self.engine.answered(reply):
            self.reply = reply
            return True
        elif initialising:
            self.silent_during_initialisation += 1
        return False

    def port_taken(self):
        """Whether the container ended because another process bound its port between the
        choice of the port and the database's bind."""
        return bool(self.failure) and self.failure.startswith("the container ended") and \
            "Address already in use" in self.failure

    def again(self):
        """The same database in a new container on another port, the old one removed; what
        watching found starts over."""
        self.remove()
        self.port = quiet_port()
        self.container = f"quoravin-test-rds-{self.engine.name}-{self.role}-{secrets.token_hex(4)}"
        self.pid = self.first_command = self.reply = self.failure = None
        self.silent_during_initialisation = 0
        self.answered_during_initialisation = []
        self.attempts += 1

    def logs(self):
        shown = docker("logs", self.container)
        return (shown.stdout + shown.stderr).decode(errors="replace")

    def remove(self):
        docker("rm", "-f", self.container)
        docker("volume", "rm", "-f", self.container)


BOXES = []


def boxes(engine):
    return {box.role: box for box in BOXES if box.engine is engine}


def setUpModule():
    class Gate(unittest.TestCase):
        def runTest(self):
            pass

    for engine in (Postgres, MariaDb):
        require_engine(Gate(), engine.image, "scripts/rds-images")
    BOXES.extend([
        Box(Postgres, "main", "u", DROPPING), Box(Postgres, "backtick", "u", BACKTICK),
        Box(Postgres, "empty", "u", ""), Box(Postgres, "absent", "owner", None),
        Box(MariaDb, "main", "u", DROPPING), Box(MariaDb, "backtick", "u", BACKTICK),
        Box(MariaDb, "empty", "root", ""), Box(MariaDb, "wildcard", "u", "a_b%"),
    ])
    try:
        # All start at once and each is watched from its start on: an initialisation takes a
        # second or more, starting them one after the other would take longer.
        starts = {box: threading.Thread(target=box.start) for box in BOXES}
        for start in starts.values():
            start.start()
        waiting, deadline = list(BOXES), time.monotonic() + 120
        while waiting and time.monotonic() < deadline:
            waiting = [box for box in waiting
                       if box.failure is None and (box.pid is None or not box.watch())]
            for box in BOXES:
                # A port is chosen free, yet another test's server may bind it first.
                if box.port_taken() and box.attempts < 3 and not starts[box].is_alive():
                    box.again()
                    starts[box] = threading.Thread(target=box.start)
                    starts[box].start()
                    waiting.append(box)
            lines = command_lines()
            for box in BOXES:
                if box.pid is None:
                    box.spot(lines)
            for line in lines.values():
                for box in BOXES:
                    if box.password.encode() in line:
                        box.leaks.append(line)
            time.sleep(0.02)
        for start in starts.values():
            start.join()
        for box in waiting:
            box.failure = box.failure or f"no answer within 120 s: {box.logs()}"
    except BaseException:
        tearDownModule()
        raise


def tearDownModule():
    for box in BOXES:
        box.remove()


class EngineChecks:
    engine = None

    def box(self, role):
        box = boxes(self.engine)[role]
        if box.failure:
            self.fail(f"{box.container}: {box.failure}")
        return box

    def test_answers_on_its_loopback_port_only_and_only_once_initialised(self):
        box = self.box("main")
        self.assertTrue(self.engine.answered(box.reply), box.reply)
        self.assertEqual([], box.answered_during_initialisation)
        # The probe ran while the entry point was still initialising, and got nothing.
        self.assertGreater(box.silent_during_initialisation, 0)
        listening = subprocess.run(["ss", "-Hltn"], capture_output=True, text=True, timeout=30).stdout
        local = [line.split()[3] for line in listening.splitlines() if line.split()[3].endswith(f":{box.port}")]
        self.assertEqual([f"127.0.0.1:{box.port}"], local)

    def test_hostile_password_logs_in_exactly(self):
        box = self.box("main")
        logged_in = self.engine.query(box, "SELECT 1")
        self.assertEqual(("1", ""), (logged_in.stdout.strip(), logged_in.stderr))
        for wrong in (HOSTILE, box.password[:-1], box.password.replace("\\", "\\\\")):
            self.assertNotEqual(0, self.engine.query(box, "SELECT 1", password=wrong).returncode, wrong)

    def test_databases_are_exactly_the_names_given(self):
        expected = {"main": {DROPPING}, "backtick": {BACKTICK}, "empty": set(), "absent": {"owner"},
                    "wildcard": {"a_b%"}}
        for role, box in boxes(self.engine).items():
            with self.subTest(role=role):
                listed = self.engine.databases(self.box(role))
                self.assertEqual(0, listed.returncode, listed.stderr)
                self.assertEqual(expected[role], set(listed.stdout.splitlines()) - self.engine.system_databases)

    def test_master_user_works_in_the_database_and_its_data_outlives_a_stop(self):
        box = self.box("main")
        written = self.engine.query(box, "CREATE TABLE kept (v TEXT); INSERT INTO kept VALUES ('one')",
                                    database=DROPPING)
        self.assertEqual(0, written.returncode, written.stderr)
        # A client in the middle of a query, which a shutdown that waits for clients would wait for.
        argv, env = self.engine.client(box, self.engine.sleeper)
        sleeper = subprocess.Popen(argv, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(sleeper.wait, 60)
        self.addCleanup(sleeper.kill)
        poll(lambda: self.engine.query(box, self.engine.sleepers).stdout.strip() == "1", deadline=30, interval=0.1)
        # A grace period shorter than the query: a shutdown that waited for it would end in
        # docker's kill (exit status 137), not in an exit of the server's own.
        stopped = docker("stop", "--time", "60", box.container)
        self.assertEqual(0, stopped.returncode, stopped.stderr)
        self.assertEqual("false 0", docker("inspect", "--format", "{{.State.Running}} {{.State.ExitCode}}",
                                           box.container).stdout.decode().strip())
        self.assertIn(self.engine.shutdown_line, box.logs())
        self.assertEqual(0, docker("start", box.container).returncode)
        poll(lambda: self.engine.answered(probe(box.port, self.engine.payload(box))), deadline=60, interval=0.1)
        read = self.engine.query(box, "SELECT v FROM kept", database=DROPPING)
        self.assertEqual(("one", 0), (read.stdout.strip(), read.returncode), read.stderr)

    def test_master_password_changes_through_exec_and_a_bad_statement_fails(self):
        box = self.box("backtick")
        old, new = box.password, f"{HOSTILE}'\\'-{secrets.token_hex(4)}"
        changed = self.engine.change_password(box, new)
        self.assertEqual(0, changed.returncode, changed.stderr)
        box.password = new
        self.assertEqual("1", self.engine.query(box, "SELECT 1").stdout.strip())
        self.assertNotEqual(0, self.engine.query(box, "SELECT 1", password=old).returncode)
        refused = self.engine.execute(box, "SELEC 1;")
        self.assertNotEqual(0, refused.returncode)
        self.assertIn(b"SELEC", refused.stderr)
        self.assertEqual("1", self.engine.query(box, "SELECT 1").stdout.strip())

    def test_no_command_line_of_the_host_or_log_shows_a_password(self):
        for role, box in boxes(self.engine).items():
            with self.subTest(role=role):
                # Watched while it initialised:
                self.assertGreater(box.silent_during_initialisation, 0)
                self.assertEqual([], box.leaks)
                self.assertNotIn(box.password, box.logs())


class PostgresImageTest(EngineChecks, unittest.TestCase):
    engine = Postgres


class MariaDbImageTest(EngineChecks, unittest.TestCase):
    engine = MariaDb

    def test_the_master_user_holds_what_rds_gives_it_and_alone_has_its_password(self):
        box = self.box("main")
        other = f"other-{secrets.token_hex(4)}"
        made = self.engine.query(box, "CREATE DATABASE fresh; CREATE TABLE fresh.t (v INT); "
                                      f"CREATE USER 'app'@'%' IDENTIFIED BY '{other}'; "
                                      "GRANT SELECT, INSERT ON fresh.* TO 'app'@'%'")
        self.assertEqual(0, made.returncode, made.stderr)
        written = self.engine.query(box, "INSERT INTO t VALUES (7); SELECT v FROM t", password=other,
                                    database="fresh", user="app")
        self.assertEqual(("7", ""), (written.stdout.strip(), written.stderr))
        grants = self.engine.query(box, "SHOW GRANTS").stdout.splitlines()
        self.assertEqual(1, len(grants), grants)
        self.assertRegex(grants[0], r"^GRANT SELECT, INSERT, UPDATE, DELETE, CREATE, DROP, RELOAD, "
                                    r"PROCESS, REFERENCES, INDEX, ALTER, SHOW DATABASES, .*, CREATE USER, "
                                    r"EVENT, TRIGGER ON \*\.\* TO `u`@`%` IDENTIFIED BY PASSWORD '\*[0-9A-F]{40}' "
                                    r"WITH GRANT OPTION$")
        self.assertNotIn("SUPER", grants[0])
        # root has no network login, with the master password or any other.
        for user in ("root", "mysql"):
            refused = self.engine.query(box, "SELECT 1", user=user)
            self.assertIn("Access denied", refused.stderr, user)
        accounts = self.engine.execute(box, "SELECT CONCAT(User, '@', Host, ' ', plugin, ' ', "
                                            "authentication_string) FROM mysql.user ORDER BY 1")
        self.assertEqual(0, accounts.returncode, accounts.stderr)
        rows = accounts.stdout.decode().splitlines()[1:]
        self.assertEqual(["app@%", "mariadb.sys@localhost", "mysql@localhost", "root@localhost", "u@%"],
                         [row.split()[0] for row in rows], rows)
        # Those the server made for itself: no password at all, root and mysql by their socket.
        self.assertEqual({"mariadb.sys@localhost mysql_native_password",
                          "mysql@localhost mysql_native_password invalid",
                          "root@localhost mysql_native_password invalid"},
                         {row.strip() for row in rows if not row.startswith(("app@", "u@"))})


class ScriptTest(unittest.TestCase):
    def test_a_second_build_changes_nothing(self):
        runs, images = [], [Postgres.image, MariaDb.image]
        for _ in range(2):
            runs.append(subprocess.run([sys.executable, SCRIPT], capture_output=True, text=True, timeout=600))
            self.assertEqual(0, runs[-1].returncode, runs[-1].stderr)
            if len(runs) == 1:
                ids = [docker("image", "inspect", "--format", "{{.Id}}", i).stdout for i in images]
        self.assertRegex(runs[1].stdout, r"^quoravin/rds-postgres:15: unchanged \([0-9a-f]{12}\)\n"
                                         r"quoravin/rds-mariadb:10\.11: unchanged \([0-9a-f]{12}\)\n$")
        self.assertEqual(ids, [docker("image", "inspect", "--format", "{{.Id}}", i).stdout for i in images])


if __name__ == "__main__":
    unittest.main()
