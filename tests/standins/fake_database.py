#!/usr/bin/env python3
"""The database servers and clients of the stand-in docker's RDS images (docker.py beside this
script runs them in place of quoravin/rds-postgres:15 and quoravin/rds-mariadb:10.11). Standard
library only.

Server: `fake_database.py serve ENGINE DELAY [ARGUMENT…]`, ENGINE "postgres" or "mysql", with the
container's environment and arguments as the real images take them:
- postgres: `-c listen_addresses=A -c port=P` (also `-cNAME=VALUE` and `--NAME=VALUE`; other
  settings are taken and ignored), the port from PGPORT when no argument names it, else 5432;
  POSTGRES_USER (default "postgres") and POSTGRES_PASSWORD (required) make the master role.
- mysql: `--bind-address=A --port=P` (or each with its value as the next word; other `--NAME=VALUE`
  options are taken and ignored), else 3306; MYSQL_USER with MYSQL_PASSWORD (both required) make
  the master account at '%', and root@localhost is the socket's login, with no password
  unless the master user is root (then the master's).
Without an address it is 127.0.0.1; an empty one (postgres' listen_addresses='') listens on no
TCP port. An address outside 127.0.0.0/8 is refused. On its first start, the server writes the
accounts to fake-database.json (0600) in its data directory, whose host path is the variable
STANDIN_MOUNT_{data directory, "/" as "_"} (/var/lib/postgresql/data or /var/lib/mysql); a later
start keeps that file. Then it waits DELAY seconds (the stand-in's
$DOCKER_STANDIN_DATABASE_DELAY), so that nothing answers until initialisation ends, binds the
address and port and answers: postgres the SSLRequest (and GSSENCRequest) with "N" and a StartupMessage with the
request for a SCRAM-SHA-256 password, then closes;
mysql sends a protocol 10 greeting on connect. It logs readiness and a clean shutdown on SIGTERM.

Clients: run by the names `psql` and `mysql` (the links in database_clients/, which the stand-in
puts first on a database container's PATH, so `docker exec` finds them), they read SQL from
standard input and apply password changes to the server's file; everything else is refused with
a message on standard error and a non-zero exit, and no message repeats a literal of the input
(a literal may be a password).
- `psql [-v NAME=VALUE] [-U USER] [-d DB] [-X] [-q]`: `ALTER USER|ROLE name [WITH] PASSWORD
  'literal'` (names folded to lower case unless in double quotes, "" inside them one quote; in
  the literal '' is one quote and a backslash is itself), and the one session setting
  `SET log_min_error_statement = panic` (or TO), which changes nothing here. An error stops the
  input and exits 3 under `-v ON_ERROR_STOP=1`; without it, as psql does, the next statement runs
  and the exit is 0.
- `mysql [-u USER|-uUSER|--user=USER] [DB]`, the password from MYSQL_PWD only (a -p option or -e is
  refused; root@localhost needs none): `ALTER USER account IDENTIFIED BY 'literal' [, …]` with an account as 'user'@'host'
  (quoted with ', " or `, or bare; no host is '%'), or IDENTIFIED VIA unix_socket OR
  mysql_native_password USING PASSWORD('literal'); literals take MySQL's backslash escapes and a
  doubled quote. The first error exits 1; statements before it stay applied.
"""
import json
import os
import signal
import socket
import sys
import threading
import time

STATE_FILE = "fake-database.json"
DATA_DIRECTORIES = {"postgres": "/var/lib/postgresql/data", "mysql": "/var/lib/mysql"}
DEFAULT_PORTS = {"postgres": 5432, "mysql": 3306}
SSL_REQUEST = bytes.fromhex("04d2162f")
STARTUP_V3 = bytes.fromhex("00030000")
GSSENC_REQUEST = bytes.fromhex("04d21630")


class Refused(Exception):
    """A statement or an invocation the stand-in does not carry out; the text is its message,
    `code` MySQL's number and state of the error."""

    def __init__(self, text, code="1064 (42000)"):
        super().__init__(text)
        self.code = code


def data_directory(engine):
    target = DATA_DIRECTORIES[engine]
    return os.environ.get("STANDIN_MOUNT_" + target.replace("/", "_"))


def load_accounts(engine):
    """The accounts of the server's file, or None before the server wrote it."""
    folder = data_directory(engine)
    if folder is None:
        return None
    try:
        with open(os.path.join(folder, STATE_FILE)) as f:
            return json.load(f)["accounts"]
    except (FileNotFoundError, NotADirectoryError):
        return None


def save_accounts(engine, accounts):
    folder = data_directory(engine)
    temp = os.path.join(folder, STATE_FILE + ".tmp")
    descriptor = os.open(temp, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    with os.fdopen(descriptor, "w") as f:
        json.dump({"engine": engine, "accounts": accounts}, f)
        f.flush()
        os.fsync(f.fileno())
    os.replace(temp, os.path.join(folder, STATE_FILE))


# The server.

def server_address(engine, arguments):
    """(address or None for no TCP port, port) from the server's arguments and environment."""
    address, port = "127.0.0.1", None
    settings = {}
    at = 0
    while at < len(arguments):
        word = arguments[at]
        if engine == "postgres" and word == "-c" and at + 1 < len(arguments):
            pair, at = arguments[at + 1], at + 2
        elif engine == "postgres" and word.startswith("-c") and len(word) > 2:
            pair, at = word[2:], at + 1
        elif word.startswith("--") and "=" in word:
            pair, at = word[2:], at + 1
        elif (engine == "mysql" and word in ("--bind-address", "--port")
              and at + 1 < len(arguments)):
            pair, at = word[2:] + "=" + arguments[at + 1], at + 2
        else:
            raise Refused(f"unknown argument: {word}")
        if "=" not in pair:
            raise Refused(f"a setting needs a value: {pair}")
        name, value = pair.split("=", 1)
        settings[name.replace("_", "-") if engine == "mysql" else name] = value
    if engine == "postgres":
        if "listen_addresses" in settings:
            address = settings["listen_addresses"].strip().strip("'") or None
        port = settings.get("port") or os.environ.get("PGPORT")
    else:
        address = settings.get("bind-address", address)
        port = settings.get("port")
    if address == "localhost":
        address = "127.0.0.1"
    if address is not None and "," in address:
        raise Refused("the stand-in listens on one address")
    if address is not None and not address.startswith("127."):
        raise Refused(f"the stand-in listens on loopback addresses only, not {address}")
    try:
        port = int(port) if port is not None else DEFAULT_PORTS[engine]
    except ValueError:
        raise Refused(f"invalid port: {port}") from None
    if not 0 < port < 65536:
        raise Refused(f"invalid port: {port}")
    return address, port


def initial_accounts(engine):
    env = os.environ
    if engine == "postgres":
        if not env.get("POSTGRES_PASSWORD"):
            raise Refused("Database is uninitialized and superuser password is not specified.")
        return {env.get("POSTGRES_USER") or "postgres": env["POSTGRES_PASSWORD"]}
    if not env.get("MYSQL_USER") or not env.get("MYSQL_PASSWORD"):
        raise Refused("Database is uninitialized and MYSQL_USER or MYSQL_PASSWORD is not set")
    # root@localhost: reached through the socket by the container's root, whatever the password;
    # None: by no password (a master user named root has its password there too).
    user, password = env["MYSQL_USER"], env["MYSQL_PASSWORD"]
    return {"root@localhost": password if user == "root" else None, user + "@%": password}


def greeting():
    """A MySQL protocol 10 handshake packet as MariaDB 10.11 sends it."""
    salt = os.urandom(20).replace(b"\0", b"\1")
    capabilities = 0xF7FF | (0x81BF << 16)
    body = (b"\x0a" + b"5.5.5-10.11-MariaDB-standin\0" + (1).to_bytes(4, "little")
            + salt[:8] + b"\0" + (capabilities & 0xFFFF).to_bytes(2, "little") + b"\x2d"
            + (2).to_bytes(2, "little") + (capabilities >> 16).to_bytes(2, "little")
            + bytes([21]) + b"\0" * 10 + salt[8:] + b"\0" + b"mysql_native_password\0")
    return len(body).to_bytes(3, "little") + b"\0" + body


def serve_connection(engine, connection):
    with connection:
        connection.settimeout(10)
        try:
            if engine == "mysql":
                connection.sendall(greeting())
                connection.recv(4096)
                return
            while True:
                head = connection.recv(8, socket.MSG_WAITALL)
                if len(head) == 8 and head[:4] == b"\0\0\0\x08" and head[4:] in (SSL_REQUEST,
                                                                                GSSENC_REQUEST):
                    connection.sendall(b"N")
                    continue
                length = int.from_bytes(head[:4], "big") if len(head) == 8 else 0
                if head[4:] == STARTUP_V3 and 8 < length <= 10000:
                    connection.recv(length - 8, socket.MSG_WAITALL)
                    # AuthenticationSASL: the session would go on with the password exchange.
                    mechanisms = b"SCRAM-SHA-256\0\0"
                    connection.sendall(b"R" + (8 + len(mechanisms)).to_bytes(4, "big")
                                       + (10).to_bytes(4, "big") + mechanisms)
                return  # a session is more than the stand-in serves
        except OSError:
            return


def serve(engine, delay, arguments):
    def stop(*_):
        print("database system is shut down" if engine == "postgres"
              else "mariadbd: Shutdown complete", flush=True)
        os._exit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    try:
        address, port = server_address(engine, arguments)
        if data_directory(engine) is None:
            raise Refused(f"no data directory at {DATA_DIRECTORIES[engine]}")
        if load_accounts(engine) is None:
            save_accounts(engine, initial_accounts(engine))
            print("initialised the data directory", flush=True)
    except (Refused, OSError) as error:
        sys.stderr.write(f"{error}\n")
        sys.exit(1)
    time.sleep(delay)
    if address is None:
        print("listening on no TCP port", flush=True)
        while True:
            time.sleep(3600)
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        listener.bind((address, port))
    except OSError as error:
        sys.stderr.write(f"could not bind {address}:{port}: {error.strerror}\n")
        sys.exit(1)
    listener.listen(64)
    print("database system is ready to accept connections" if engine == "postgres"
          else "mariadbd: ready for connections.", flush=True)
    while True:
        connection, _ = listener.accept()
        threading.Thread(target=serve_connection, args=(engine, connection), daemon=True).start()


# The clients' SQL.

def tokens(text, engine):
    """The statements of `text`, each a list of (kind, value): kind "word" (folded to lower case
    for postgres), "name" (a quoted identifier), "text" (a literal) or "mark" (one character)."""
    statements, current, at = [], [], 0
    while at < len(text):
        c = text[at]
        if c.isspace():
            at += 1
        elif text.startswith("--", at) and (engine == "postgres" or text[at + 2:at + 3] in
                                              ("", " ", "\t", "\n", "\r")):
            end = text.find("\n", at)
            at = len(text) if end < 0 else end + 1
        elif c == "#" and engine == "mysql":
            end = text.find("\n", at)
            at = len(text) if end < 0 else end + 1
        elif text.startswith("/*", at):
            end = text.find("*/", at + 2)
            if end < 0:
                raise Refused("unterminated /* comment")
            at = end + 2
        elif c == ";":
            if current:
                statements.append(current)
            current, at = [], at + 1
        elif c in "'\"`":
            value, at = quoted(text, at, engine)
            literal = c == "'" or (c == '"' and engine == "mysql")
            current.append(("text" if literal else "name", value))
        elif c.isalnum() or c in "_$":
            end = at
            while end < len(text) and (text[end].isalnum() or text[end] in "_$"):
                end += 1
            word = text[at:end]
            prefixed = (word.lower() in ("e", "b", "x", "n") and text[end:end + 1] == "'"
                        or word.lower() == "u" and text[end:end + 1] == "&")
            if prefixed and engine == "postgres":
                raise Refused("the stand-in reads only plain quoted literals")
            current.append(("word", word.lower() if engine == "postgres" else word))
            at = end
        else:
            current.append(("mark", c))
            at += 1
    if current:
        statements.append(current)
    return statements


MYSQL_ESCAPES = {"0": "\0", "b": "\b", "n": "\n", "r": "\r", "t": "\t", "Z": "\x1a",
                 "%": "\\%", "_": "\\_"}


def quoted(text, at, engine):
    """The value of the quoted token that begins at `at`, and where it ends."""
    quote, value, at = text[at], [], at + 1
    while at < len(text):
        c = text[at]
        if c == quote:
            if text[at + 1:at + 2] == quote:
                value.append(quote)
                at += 2
                continue
            if quote == '"' and engine == "postgres" and not value:
                raise Refused("zero-length delimited identifier")
            return "".join(value), at + 1
        if c == "\\" and engine == "mysql" and quote != "`" and at + 1 < len(text):
            escaped = text[at + 1]
            value.append(MYSQL_ESCAPES.get(escaped, escaped))
            at += 2
            continue
        value.append(c)
        at += 1
    raise Refused("unterminated quoted string" if quote != "`" else "unterminated identifier")


class Statement:
    """A cursor over one statement's tokens."""

    def __init__(self, items):
        self.items, self.at = items, 0

    def take(self, *kinds):
        if self.at < len(self.items) and self.items[self.at][0] in kinds:
            self.at += 1
            return self.items[self.at - 1][1]
        raise Refused("syntax error")

    def keyword(self, word):
        if self.peek(word):
            self.at += 1
            return True
        return False

    def peek(self, word):
        return (self.at < len(self.items) and self.items[self.at][0] == "word"
                and self.items[self.at][1].lower() == word)

    def mark(self, character):
        if self.at < len(self.items) and self.items[self.at] == ("mark", character):
            self.at += 1
            return True
        return False

    def done(self):
        if self.at != len(self.items):
            raise Refused("syntax error")


def alter_user(statement, engine):
    """Checks the head of a password change; false when it is some other statement."""
    if not statement.keyword("alter"):
        return False
    return statement.keyword("user") or (engine == "postgres" and statement.keyword("role"))


def quiet_errors(items):
    """Whether the statement is `SET log_min_error_statement = panic` (or TO), the session
    setting that keeps a failing statement out of the server's log."""
    statement = Statement(items)
    if not (statement.keyword("set") and statement.keyword("log_min_error_statement")):
        return False
    if not (statement.mark("=") or statement.keyword("to")) or not statement.keyword("panic"):
        raise Refused("the stand-in sets log_min_error_statement only to panic")
    statement.done()
    return True


def postgres_change(items, accounts, user):
    statement = Statement(items)
    if not alter_user(statement, "postgres"):
        raise Refused("the stand-in runs only ALTER USER … WITH PASSWORD")
    role = statement.take("word", "name")
    statement.keyword("with")
    if not statement.keyword("password"):
        raise Refused("the stand-in runs only ALTER USER … WITH PASSWORD")
    password = statement.take("text")
    statement.done()
    if role not in accounts:
        raise Refused(f'role "{role}" does not exist')
    accounts[role] = password


def mysql_change(items, accounts, user):
    statement = Statement(items)
    if not alter_user(statement, "mysql"):
        raise Refused("the stand-in runs only ALTER USER … IDENTIFIED BY")
    changes = []
    while True:
        name = statement.take("word", "name", "text")
        host = statement.take("word", "name", "text") if statement.mark("@") else "%"
        if not statement.keyword("identified"):
            raise Refused("the stand-in runs only ALTER USER … IDENTIFIED BY")
        if statement.keyword("by"):
            password = statement.take("text")
        elif all(statement.keyword(w) for w in ("via", "unix_socket", "or", "mysql_native_password",
                                                 "using", "password")) and statement.mark("("):
            password = statement.take("text")
            if not statement.mark(")"):
                raise Refused("syntax error")
        else:
            raise Refused("the stand-in runs only ALTER USER … IDENTIFIED BY")
        changes.append((f"{name}@{host}", f"'{name}'@'{host}'", password))
        if not statement.mark(","):
            break
    statement.done()
    for account, shown, _ in changes:
        if account not in accounts:
            raise Refused(f"Operation ALTER USER failed for {shown}", "1396 (HY000)")
        if user != "root" and not account.startswith(user + "@"):
            raise Refused("Access denied; you need (at least one of) the CREATE USER privilege(s) "
                          "for this operation", "1227 (42000)")
    for account, _, password in changes:
        accounts[account] = password


def standard_input():
    data = sys.stdin.buffer.read()
    try:
        return data.decode()
    except UnicodeDecodeError:
        raise Refused("the input is not UTF-8") from None


def psql(arguments):
    variables, user, positional = {}, os.environ.get("PGUSER", "root"), []
    with_value = {"-v": "set", "--set": "set", "--variable": "set", "-U": "user",
                  "--username": "user", "-d": "db", "--dbname": "db"}
    at = 0
    while at < len(arguments):
        word = arguments[at]
        name, value = word, None
        if word.startswith("--") and "=" in word:
            name, value = word.split("=", 1)
        elif len(word) > 2 and word[:2] in ("-v", "-U", "-d"):
            name, value = word[:2], word[2:]
        if name in with_value:
            if value is None:
                if at + 1 >= len(arguments):
                    return usage("psql", f"option requires an argument -- '{name}'")
                value, at = arguments[at + 1], at + 1
            if with_value[name] == "set":
                key, _, setting = value.partition("=")
                variables[key] = setting
            elif with_value[name] == "user":
                user = value
        elif word in ("-X", "--no-psqlrc", "-q", "--quiet"):
            pass
        elif word.startswith("-"):
            return usage("psql", f"the stand-in takes no option {word} (SQL comes on standard "
                                 "input)")
        else:
            positional.append(word)
        at += 1
    if len(positional) > 1:
        user = positional[1]
    accounts = load_accounts("postgres")
    socket_path = "/var/run/postgresql/.s.PGSQL.5432"
    if accounts is None:
        sys.stderr.write(f'psql: error: connection to server on socket "{socket_path}" failed: '
                         "No such file or directory\n")
        return 2
    if user not in accounts:
        sys.stderr.write(f'psql: error: connection to server on socket "{socket_path}" failed: '
                         f'FATAL:  role "{user}" does not exist\n')
        return 2
    stop_on_error = variables.get("ON_ERROR_STOP", "off").lower() in ("1", "on", "true", "yes")
    try:
        statements = tokens(standard_input(), "postgres")
    except Refused as error:
        sys.stderr.write(f"psql:<stdin>: ERROR:  {error}\n")
        return 3 if stop_on_error else 0
    for items in statements:
        try:
            if quiet_errors(items):
                print("SET", flush=True)
                continue
            postgres_change(items, accounts, user)
        except Refused as error:
            sys.stderr.write(f"psql:<stdin>: ERROR:  {error}\n")
            if stop_on_error:
                return 3
            continue
        save_accounts("postgres", accounts)
        print("ALTER ROLE", flush=True)
    return 0


def mysql(arguments):
    user, at = "root", 0
    while at < len(arguments):
        word = arguments[at]
        if word in ("-u", "--user"):
            if at + 1 >= len(arguments):
                return usage("mysql", f"option '{word}' requires an argument")
            user, at = arguments[at + 1], at + 2
            continue
        if word.startswith("--user="):
            user = word[len("--user="):]
        elif word.startswith("-u") and len(word) > 2:
            user = word[2:]
        elif word.startswith("-p") or word.startswith("--password"):
            return usage("mysql", "the stand-in takes the password from MYSQL_PWD only")
        elif word.startswith("-"):
            return usage("mysql", f"the stand-in takes no option {word} (SQL comes on standard "
                                  "input)")
        at += 1
    accounts = load_accounts("mysql")
    if accounts is None:
        sys.stderr.write("ERROR 2002 (HY000): Can't connect to local server through socket "
                         "'/run/mysqld/mysqld.sock' (2)\n")
        return 1
    given = os.environ.get("MYSQL_PWD")
    account = next((a for a in (f"{user}@localhost", f"{user}@%") if a in accounts), None)
    by_socket = account == "root@localhost"
    if not by_socket and (account is None or given is None or accounts[account] != given):
        sys.stderr.write(f"ERROR 1045 (28000): Access denied for user '{user}'@'localhost' "
                         f"(using password: {'NO' if given is None else 'YES'})\n")
        return 1
    number = 0
    try:
        for number, items in enumerate(tokens(standard_input(), "mysql"), start=1):
            mysql_change(items, accounts, user)
            save_accounts("mysql", accounts)
    except Refused as error:
        sys.stderr.write(f"ERROR {error.code} at statement {max(number, 1)}"
                         f": {error}\n")
        return 1
    return 0


def usage(program, text):
    sys.stderr.write(f"{program}: {text}\n")
    return 1


def main():
    program = os.path.basename(sys.argv[0])
    if program == "psql":
        sys.exit(psql(sys.argv[1:]))
    if program == "mysql":
        sys.exit(mysql(sys.argv[1:]))
    if len(sys.argv) < 4 or sys.argv[1] != "serve" or sys.argv[2] not in DATA_DIRECTORIES:
        sys.exit(usage(program, "usage: fake_database.py serve postgres|mysql DELAY [ARGUMENT…]"))
    serve(sys.argv[2], float(sys.argv[3]), sys.argv[4:])


if __name__ == "__main__":
    main()
