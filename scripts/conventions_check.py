#!/usr/bin/env python3
"""Checks that the code writes ARNs, paging tokens, tag limits and request members through the
shared kit of src/models/aws/, and hexadecimal digits, message digests and UUIDs through their
homes in src/models/, and not by hand. Each finding is printed as
"<file>:<line>: <rule>: <the line>" and the exit status is 1 when there is one. The rules:

  arn-literal   a string literal beginning "arn:aws" (an ARN is built by the service's builder
                over models::aws::arn_of, and read with models::aws::Arn), or an ARN's text put
                together around the builder: a literal beginning "arn:" joined to something with
                "+" (on either side), one that is a format string ("arn:{}...", "arn:%s..."), or
                a run of literals split before it reads "arn:aws". A literal "arn:" alone, read
                (starts_with("arn:")), and the templates of policy documents in raw literals stay;
  token-writer  a paging token written by hand (models::aws::paging issues them): a paging member
                ("NextToken", "Marker", ...) set from std::to_string or base64 in its statement,
                or from a name that the function set from one of them earlier,
                base64 of a JSON position ({"offset", ...}), or base64 in a function named for
                a marker, a continuation, a page or a cursor; an optional text made from
                std::to_string (the token of a next page, when one follows); or a token, a marker,
                a position or a cursor read as a number by hand (parse_unsigned(marker), stoull);
                or base64 of a JSON text (of value.dump(), or of a text the function began as
                JSON: std::string text = "[1" ...);
  tag-limit     a tag limit (50, 128 or 256 on a line about tags, outside a string and outside a
                designated initializer of models::aws::tags::Limits), or a tag validator (a
                function named for checking tags that does not call models::aws::tags);
  tag-change    a tag list changed by hand rather than by models::aws::tags (without, removed,
                merged, replaced): elements erased from a tag list (std::erase_if or std::remove_if
                over a list named for tags, or with a predicate over a Tag);
  idempotency-replay  a request token (a caller reference, client token, creation token or
                client request token) compared, or an idempotent-mismatch error thrown, by hand in
                a function that leaves the decision on a repeated token to no call of
                models::aws::idempotency (replayed);
  member-read   a raw read of a member of a request document (input or body: .find("X"),
                .contains("X"), .value("X", ...), .at("X"), .count("X"), ["X"] read, or
                member_of(input, "X")), beside models::aws::json_members, also through another
                name the function binds to the document (auto& document = input); not in a file where
                that name is a kit reader (JsonInput, DynamoInput, Members), nor a text's find;
  gateway-refusal  a refusal the gateway writes by hand (gateway_error or query_error called in
                src/routes/gateway/ outside its replies and GatewayRoute::refusal, which writes
                every refusal in the shape of the service the call addresses);
  json-parse    a JSON text read by the JSON library itself (nlohmann's parse, accept, sax_parse,
                from_cbor and the like, or a _json literal) rather than by the
                system's reader (models::json::parse, parse_if, parse_events, Cursor), whose
                nesting bound keeps every value within what the recursive writers, copies and
                comparisons take. A bare name's parse counts where the file names nlohmann's
                json so (using nlohmann::json, using Json = nlohmann::json). This rule holds everywhere outside the reader (src/models/json/) and test
                code, the codecs and the console included.
  hex-digits    hexadecimal written by hand rather than through models::hex: the alphabet
                "0123456789abcdef" in either case in a string literal (adjacent literals, or
                literals joined with "+", read as one, so a split one counts; a literal of
                "abcdef" alone too), the letters listed as characters ('a', 'b', ... 'f', or '9'
                and 'a' side by side), a digit made or read by arithmetic ('a' + value - 10,
                'W' + value; c - 'a' + 10, which models/hex_digit.hpp's hex_digit_value reads), a
                format string's hexadecimal conversion (printf's %02x, %X, %hhx; fmt's {:02x},
                {:X}), std::hex, or std::to_chars in base 16;
  digest-call   a message digest computed by calling OpenSSL (EVP_Digest, EVP_DigestInit_ex,
                EVP_DigestUpdate, EVP_DigestFinal_ex, EVP_Q_digest, or the low-level MD5, SHA1,
                SHA256 ... functions) rather than models::digest (sha256, of, Running);
  uuid-form     a UUID made by hand rather than by models::uuid::v4: its version nibble set
                ((x & 0x0f) | 0x40, |= 0x40), hyphens placed after bytes 4, 6, 8 and 10, a
                literal of a version-4 UUID's template ("-4000-8000-", "-4"), or hex
                conversions of a format string joined by hyphens ("%08x-%04x", "{:08x}-").
                These three hold everywhere outside their home, src/models/, and test code.
  error-writer  an error reply's document written by hand rather than by the protocol's writer
                in src/routes/protocol/ (reply::error_document, JsonReply, QueryReply,
                RestXmlReply ...): a "__type" member set in a JSON initializer or assignment,
                or an XML error document begun by hand (an XmlNode variable made as an "Error"
                element, or an "ErrorResponse"), but for the "Error" element of S3's replies,
                whose home below the request layers is src/models/s3/error_document.* (S3XmlReply
                and the object source under API Gateway's S3 integrations write it). The entries
                of a batch's failures are results, not replies.
  violation-text  a member's constraint violation written by hand rather than by
                models::violations (src/models/violations.*), the one writer of "1 validation
                error detected: Value '…' at '…' failed to satisfy constraint: …": a string
                literal that holds "validation error(s)", or one that begins a violation
                ("Value '", "Value null at '", "Value at '").
  audit-reservation  an audit capture opened (Observability::begin, or the gateway's
                audit_capture or instance_capture over a request's facts) in a
                function that does not reach Capture::require_intent: neither it nor a function
                or class of its own file that it names (called, or a class constructed), and so
                on, calls require_intent. A call that may change state must reserve its record's
                room before it runs through that one call; the functions that open a capture
                only to record a call refused before it ran are named in REFUSAL_SITES. Captures
                are made only by the hub (Capture's constructor is private), so every one is
                opened through these three names.

Left out: the kit (src/models/aws/), test code (src/test_support/, *_test files), the terminal
console (src/tui/, a client that names ARNs as a user would) and the codecs, which read and write
the wire itself: src/routes/protocol/, the JSON reader and writer (src/models/json/) and the XML
ones (src/models/xml*).

The findings that were there when these rules came are pending: scripts/conventions_pending.json
holds, per rule, the number of findings each file may still have. A file past its count fails
(all its findings of the rule are printed); a file below it fails too, "stale pending count:
lower it", so that the counts only fall. --write-pending writes the current counts there. The
last lines give the findings per rule.

  python3 scripts/conventions_check.py [--root DIR] [--write-pending] [--all]
"""
import argparse
import json
import pathlib
import re
import sys

SOURCES = (".cpp", ".hpp", ".h", ".cc")
RULES = ("arn-literal", "token-writer", "tag-limit", "tag-change", "idempotency-replay", "member-read",
         "gateway-refusal", "json-parse", "hex-digits", "digest-call", "uuid-form", "error-writer",
         "violation-text", "audit-reservation")
EXEMPT = (
    "src/models/aws/",      # the kit itself
    "src/test_support/",    # test doubles and fixtures
    "src/tui/",             # the terminal console, a client of the API
    "src/routes/protocol/", # the wire codecs of every protocol
    "src/models/json/",     # the JSON reader, writer and their member helpers
    "src/models/xml",       # the XML writer and reader (xml.*, xml_reader.*)
)

ARN = re.compile(r'"arn:aws')
# A violation's text by hand: "1 validation error detected: …", "{} validation errors", or a
# literal that begins one ("Value '" + value + "' at '", "Value null at '").
VIOLATION_TEXT = re.compile(r'"[^"]*\bvalidation errors?\b[^"]*"|"Value (?:null )?(?:\'|at \')')
VIOLATION_HOME = "src/models/violations."
# The "Error" element of S3's replies, below the request layers so that the object source under
# API Gateway's S3 integrations writes the same document as S3XmlReply.
ERROR_HOME = "src/models/s3/error_document."
# "__type" set ({"__type", ...} or x["__type"] = ...), or an XML error document begun by hand
# (XmlNode root("Error"), XmlNode("ErrorResponse")).
ERROR_WRITER = re.compile(r'\{\s*"__type"\s*,|\[\s*"__type"\s*\]\s*=(?!=)|'
                          r'XmlNode\s+\w+\s*[({]\s*"Error"\s*[)}]|XmlNode\s*[({]\s*"ErrorResponse"')
PAGING_MEMBER = re.compile(r'"(?:Next|next)?(?:Token|Marker|ContinuationToken|PageToken|'
                           r'PaginationToken)"\s*[\],]|"position"\s*\]|\.next_(?:token|marker)\s*=')
# The next page's token made optional from a number: std::optional(std::to_string(end)).
OPTIONAL_NUMBER = re.compile(r"std::optional\s*(?:<\s*std::string\s*>)?\s*[({]\s*std::to_string\s*\(")
# A token read as a number by hand: parse_unsigned(marker), std::stoull(*token).
NUMBER_READ = re.compile(r"\b(?:parse_unsigned|stoull?|stoll?|strtoull?|from_chars)\s*\(\s*\*?"
                         r"(?:\w+(?:\.|->))*\w*(?:token|marker|position|cursor)\w*\b", re.I)
# JSON text made into base64: base64::encode(out.dump()), or of a name the function set from a
# JSON text (std::string text = "[1"; text = value.dump()).
BASE64_OF = re.compile(r"base64::encode(?:_url)?\s*\(\s*(\w+)\s*\)|base64::encode(?:_url)?\s*\([^;]*\.dump\s*\(")
JSON_TEXT = re.compile(r'\b(?:auto|std::string)?\s*(\w+)\s*=\s*(?:"[\[{]|[^;]*\.dump\s*\()')
# Elements erased from a tag list: erase_if(x.tags, ...), remove_if(..., [](const Tag& t) ...).
TAG_ERASE = re.compile(r"\b(?:erase_if|remove_if)\s*\((?:[^,;]*(?<![A-Za-z])[Tt]ags?\b|[^,;]*(?<=[a-z])Tags?\b|"
                       r"[^;]*\[[^\]]*\]\s*\(\s*const\s+(?:\w+::)*Tag\s*&)")
# A request token compared: zone.caller_reference == input.caller_reference, x == client_token.
TOKEN_NAME = r"\w*(?:caller_?reference|client_?token|creation_?token|client_?request_?token|idempotency_?token)"
TOKEN_COMPARED = re.compile(r"\b" + TOKEN_NAME + r"\s*[!=]=(?!=)|[!=]=\s*[\w.>*-]*?\b" + TOKEN_NAME + r"\b",
                            re.I)
# A repeated token's mismatch thrown by hand: throw messages::idempotent_mismatch().
MISMATCH_THROWN = re.compile(r"\bthrow\s+(?:\w+::)*\w*idempotent\w*\s*\(", re.I)
KIT_IDEMPOTENCY = re.compile(r"\bidempotency::")
HAND_TOKEN = re.compile(r"std::to_string\s*\(|base64::encode(?:_url)?\s*\(")
# A name declared and set in one statement ("const auto token = ...", "std::string next = ...").
HAND_NAME = re.compile(r"\b(?:auto|std::string|std::string_view)\s*&{0,2}\s*(\w+)\s*=(?!=)")
BASE64 = re.compile(r"base64::encode(?:_url)?\s*\(")
POSITION = re.compile(r'\{\s*"(?:offset|last|position|after|start)"\s*,')
TOKEN_FUNCTION = re.compile(r"marker|continuation|page|cursor", re.I)
# "tag", "Tags", "max_tags", "kMaxTags", "TagKeys", "untag_keys"; not "stage" or "storage".
TAG_WORD = re.compile(r"(?<![A-Za-z])(?:[Uu]n)?[Tt]ags?(?![a-z])|(?<=[a-z])Tags?(?![a-z])")
TAG_NUMBER = re.compile(r"(?<![\w.])(50|128|256)(?![\w.])")
KIT_INITIALIZER = re.compile(r"\.\w+\s*=\s*$")
TAG_VALIDATOR = re.compile(r"(?:validate|validated|check|verify)_(?:\w+_)?tags?")
KIT_TAGS = re.compile(r"\btags::|aws_tags::")
DOCUMENT = r"\b(?:input|body)"
MEMBER_READ = re.compile(DOCUMENT + r'\s*(?:\.|->)\s*(?:find|contains|value|at|count)\s*\(\s*"'
                         r"|" + DOCUMENT + r'\s*\[\s*"[^"]*"\s*\](?!\s*=[^=])'
                         r'|member_of\s*\(\s*(?:\w+\.)?(?:input|body)\s*,\s*"')
# Another name bound to the request document: "const auto& document = input;", "json& b = body;".
DOCUMENT_ALIAS = re.compile(r"&\s*(\w+)\s*=\s*(?:input|body)\s*;")
KIT_READER = re.compile(r"\b(?:JsonInput|DynamoInput|Members)\b[\s&*]*(?:const\s*)?[\s&*]*"
                        r"(input|body)\b")
TEXT_FIND = re.compile(r'\.find\s*\(\s*"(?:\\.|[^"\\])*"\s*,|npos')
# A definition at namespace scope: its name before the parameter list, at the line's start.
DEFINITION = re.compile(r"^(?!(?:namespace|using|struct|class|enum|template|typedef|static_assert|"
                        r"extern|return|if|for|while|switch)\b)"
                        r"[A-Za-z_][\w:<>,\s*&]*?\b((?:\w+::)*~?\w+)\s*\(")
GATEWAY = "src/routes/gateway/"
# The writers of the gateway's own shapes; replies.cpp defines them, `refusal` chooses among them.
REFUSAL_WRITER = re.compile(r"\b(?:gateway_error|query_error)\s*\(")
# The JSON library's own readers, called through nlohmann's names or a bare name (json, or an
# alias) that the file gives nlohmann's json: see LIBRARY_NAMES.
LIBRARY_PARSE = re.compile(r"(?<![\w:])(?:::)?(nlohmann::(?:basic_json\s*<[^>]*>|(?:ordered_)?json)|\w+)"
                           r"\s*::\s*(?:parse|accept|sax_parse|from_(?:cbor|msgpack|ubjson|bjdata|bson))"
                           r"\s*\(|\"\s*_json\b")
# The names a file gives nlohmann's json: "using nlohmann::json;", "using Json = nlohmann::json;".
LIBRARY_NAMES = re.compile(r"using\s+(?:::)?nlohmann::((?:ordered_)?json)\s*;"
                           r"|using\s+(\w+)\s*=\s*(?:::)?nlohmann::(?:ordered_)?json\s*;")
JSON_READER = "src/models/json/"
# An audit capture opened, and the one call that reserves its record's room.
CAPTURE_OPEN = re.compile(r"\bObservability::begin\s*\(|\baudit_capture\s*\(|\binstance_capture\s*\(")
RESERVATION = re.compile(r"\brequire_intent\s*\(")
# The hub that makes captures and the gateway's openers of them over a request's facts (which
# declare and define the three names).
CAPTURE_HOME = ("src/services/observability/capture.cpp",
                "src/services/observability/observability.hpp",
                "src/routes/gateway/call_facts.cpp", "src/routes/gateway/call_facts.hpp")
# The functions whose capture records only a call refused before it ran, which reserves nothing.
REFUSAL_SITES = {("src/routes/gateway/gateway.cpp", "refused"),
                 ("src/routes/gateway/pipeline.cpp", "refuse_predecided")}
CLASS_DEFINITION = re.compile(r"^(?:class|struct)\s+(\w+)\b[^;]*$")
STRING = re.compile(r'R"([^(\s]*)\(.*?\)\1"|"(?:\\.|[^"\\])*"|\'(?:\\.|[^\'\\])*\'')
# The home of hexadecimal, digests and UUIDs (models/hex.hpp, models/digest.hpp,
# models/uuid.hpp): the three rules after json-parse hold everywhere else.
KIT_HOME = "src/models/"
# A literal run: double-quoted literals with nothing but blanks, "+" or a string's construction
# between them (the compiler, or the program, joins them).
LITERAL_GAP = re.compile(r"^(?:\s|\+|\(|\)|std::string(?:_view)?|[su]v?\b)*$")
HEX_ALPHABET = re.compile(r"0123456789abcdef|^abcdef$", re.I)
# '9' then 'a', or 'a' to 'f', listed as characters.
HEX_CHARACTERS = re.compile(r"'9'\s*,\s*'[aA]'|" +
                            r"\s*,\s*".join(f"'[{c}{c.upper()}]'" for c in "abcdef"))
# A digit made: 'a' + value - 10, value - 10 + 'a', 'a' - 10 + value, or the offset folded into
# 'W' (or '7' for the upper case) + value; or read: c - 'a' + 10 (models::hex_digit_value reads).
HEX_ARITHMETIC = re.compile("|".join((r"'[aA]'\s*\+\s*\(?\s*[\w.\[\]>-]+\s*-\s*10\b",
                                      r"-\s*10\s*\+\s*'[aA]'", r"'[aA]'\s*-\s*10\b", r"'[W7]'\s*\+",
                                      r"-\s*'[aA]'\s*\+\s*10\b")))
PRINTF_HEX = r"%[-+ #0]*(?:\d+|\*)?(?:\.\d+)?(?:hh|h|ll|l|j|z|t)?[xX]"
FMT_HEX = r"\{[^{}:]*:[^{}]*[xX]\}"
HEX_FORMAT = re.compile(PRINTF_HEX + "|" + FMT_HEX)
HEX_STREAM = re.compile(r"\bstd::hex\b|\bto_chars\s*\([^;]*,\s*16\s*\)")
# Called or taken as a pointer; EVP_DigestSign and EVP_DigestVerify sign, and stay.
LOW_LEVEL = "(?:MD5|SHA1|SHA224|SHA256|SHA384|SHA512)"
EVP_DIGEST = r"\bEVP_(?:Digest(?:Init(?:_ex)?|Update|Final(?:_ex|XOF)?)?|Q_digest)\b"
DIGEST_CALL = re.compile("|".join((EVP_DIGEST,
                                   r"\b" + LOW_LEVEL + r"_(?:Init|Update|Final)\b",
                                   r"(?<![\w:.>])" + LOW_LEVEL + r"\s*\(")))
UUID_NIBBLE = re.compile(r"0x0[fF]\s*\)\s*[|+]\s*0x40\b|\b0x40\s*[|+]\s*\([^;]*&\s*0x0[fF]\b|"
                         r"\|=\s*0x40\b")
UUID_HYPHENS = re.compile(r"==\s*4\s*\|\|[^;{]*==\s*6\s*\|\|[^;{]*==\s*8\s*\|\|[^;{]*==\s*10\b")
HEX_CONVERSION = "(?:" + PRINTF_HEX + "|" + FMT_HEX + ")"
UUID_TEXT = re.compile(r"-4000-[89abAB]000-|^-4$|" + HEX_CONVERSION + "-" + HEX_CONVERSION)


def literal_runs(code):
    """(offset, text) of each run of double-quoted literals in `code` (comments removed), the
    texts of a run joined; a raw literal's text is what stands between its parentheses."""
    runs, last_end = [], None
    for found in STRING.finditer(code):
        token = found.group(0)
        if token.startswith("'"):
            last_end = None
            continue
        text = found.group(0)[len(found.group(1)) + 2:-len(found.group(1)) - 2] \
            if token.startswith("R") else token[1:-1]
        if last_end is not None and LITERAL_GAP.match(code[last_end:found.start()]):
            runs[-1] = (runs[-1][0], runs[-1][1] + text)
        else:
            runs.append((found.start(), text))
        last_end = found.end()
    return runs


RAW_LITERAL = re.compile(r'R"([^(\s]*)\(.*?\)\1"', re.S)
ARN_TEXT = re.compile(r"^arn:")
ARN_FORMAT = re.compile(r"^arn:(?:\{|%s)")


def arn_findings(lines, code):
    """(line number, "arn-literal", the line) of the ARN texts put together by hand in a file of
    `lines`, whose lines without comments are `code`: a literal run beginning "arn:" that is
    joined by "+" on either side, a format string, or split before it reads "arn:aws"."""
    joined = "\n".join(code)
    # Raw literals (the templates of policy documents) are blanked out, their lines kept.
    joined = RAW_LITERAL.sub(lambda found: re.sub(r"[^\n]", " ", found.group(0)), joined)
    # Runs of double-quoted literals: [start, end, text, literals].
    runs, out = [], set()
    for found in STRING.finditer(joined):
        token = found.group(0)
        if token.startswith("'"):
            continue
        if runs and LITERAL_GAP.match(joined[runs[-1][1]:found.start()]):
            runs[-1][1:] = [found.end(), runs[-1][2] + token[1:-1], runs[-1][3] + 1]
        else:
            runs.append([found.start(), found.end(), token[1:-1], 1])
    for start, end, text, literals in runs:
        if not ARN_TEXT.match(text):
            continue
        before, after = joined[:start].rstrip(), joined[end:].lstrip()
        joined_by_plus = before.endswith("+") or (after.startswith("+") and
                                                  not after.startswith("++"))
        if joined_by_plus or ARN_FORMAT.match(text) or (literals > 1 and text.startswith("arn:aws")):
            line = joined.count("\n", 0, start)
            out.add((line + 1, "arn-literal", lines[line].strip()))
    return out


def kit_findings(lines, code):
    """(line number, rule, the line) of the hex-digits, digest-call and uuid-form findings of a
    file of `lines`, whose lines without comments are `code`."""
    out = set()
    joined = "\n".join(code)
    starts = [0]
    for line in code:
        starts.append(starts[-1] + len(line) + 1)

    def line_of(offset):
        low, high = 0, len(code) - 1
        while low < high:
            middle = (low + high + 1) // 2
            if starts[middle] <= offset:
                low = middle
            else:
                high = middle - 1
        return low

    for offset, text in literal_runs(joined):
        index = line_of(offset)
        if HEX_ALPHABET.search(text) or HEX_FORMAT.search(text):
            out.add((index + 1, "hex-digits", lines[index].strip()))
        if UUID_TEXT.search(text):
            out.add((index + 1, "uuid-form", lines[index].strip()))
    for index, stripped in enumerate(code):
        bare = STRING.sub(lambda m: m.group(0) if m.group(0).startswith("'") else '""', stripped)
        if HEX_CHARACTERS.search(bare) or HEX_ARITHMETIC.search(bare) or HEX_STREAM.search(bare):
            out.add((index + 1, "hex-digits", lines[index].strip()))
        if DIGEST_CALL.search(bare):
            out.add((index + 1, "digest-call", lines[index].strip()))
        if UUID_NIBBLE.search(bare) or UUID_HYPHENS.search(bare):
            out.add((index + 1, "uuid-form", lines[index].strip()))
    return out


def checked(root):
    """The files of src/ the rules apply to, relative to `root`: all but test code (the json-parse
    rule alone holds in the EXEMPT folders)."""
    for path in sorted((root / "src").rglob("*")):
        if path.suffix not in SOURCES or not path.is_file():
            continue
        name = path.relative_to(root).as_posix()
        if name.startswith("src/test_support/") or path.stem.endswith("_test"):
            continue
        yield name, path


def without_comments(line, in_block):
    """`line` without its comments (strings kept), and whether a block comment goes on."""
    out, index = [], 0
    while index < len(line):
        if in_block:
            end = line.find("*/", index)
            if end < 0:
                return "".join(out), True
            index, in_block = end + 2, False
            continue
        match = STRING.match(line, index)
        if match:
            out.append(match.group(0))
            index = match.end()
        elif line.startswith("//", index):
            break
        elif line.startswith("/*", index):
            in_block, index = True, index + 2
        else:
            out.append(line[index])
            index += 1
    return "".join(out), in_block


def findings(text, name=""):
    """(line number, rule, the line) of every finding in C++ source `text` of the file `name`."""
    lines = text.splitlines()
    code, in_block = [], False
    for line in lines:
        stripped, in_block = without_comments(line, in_block)
        code.append(stripped)
    readers = set(KIT_READER.findall(text))
    exempt = name.startswith(EXEMPT)
    library_names = {first or second for first, second in LIBRARY_NAMES.findall(text)}
    gateway = name.startswith(GATEWAY) and not name.startswith(GATEWAY + "replies.")
    out = [] if name.startswith(KIT_HOME) else list(kit_findings(lines, code))
    if not exempt:
        out.extend(found for found in arn_findings(lines, code)
                   if not ARN.search(lines[found[0] - 1]))
    function, body, validator = None, [], None
    compared = []  # the lines of the function that compare a request token
    # The names the function set from a token made by hand, and those it bound to the document.
    hand_names, aliases, json_texts = set(), set(), set()
    token_through = -1  # the last line of a statement already found to write a token

    def close_validator():
        if validator and not any(KIT_TAGS.search(entry) for entry in body):
            out.append((validator[0], "tag-limit", validator[1]))
        if not any(KIT_IDEMPOTENCY.search(entry) for entry in body):
            out.extend((number, "idempotency-replay", text) for number, text in compared)

    for index, (line, stripped) in enumerate(zip(lines, code)):
        number = index + 1
        bare = STRING.sub('""', stripped)
        if not name.startswith(JSON_READER):
            for found in LIBRARY_PARSE.finditer(bare):
                called = found.group(1)
                if called is None or called.startswith("nlohmann") or called in library_names:
                    out.append((number, "json-parse", line.strip()))
                    break
        if exempt:
            continue
        if ARN.search(line):
            out.append((number, "arn-literal", line.strip()))
        if not name.startswith(ERROR_HOME) and ERROR_WRITER.search(stripped):
            out.append((number, "error-writer", line.strip()))
        if not name.startswith(VIOLATION_HOME) and VIOLATION_TEXT.search(stripped):
            out.append((number, "violation-text", line.strip()))
        definition = DEFINITION.match(stripped) if stripped[:1].isalpha() else None
        if definition:
            close_validator()
            function, body, compared = definition.group(1).split("::")[-1], [], []
            hand_names, aliases, json_texts = set(), set(), set()
            # A validator with a body here (a declaration ends in ";" before any "{").
            head = " ".join(code[index:index + 4])
            has_body = "{" in head and (";" not in head or head.index("{") < head.index(";"))
            validator = ((number, line.strip())
                         if TAG_VALIDATOR.fullmatch(function) and has_body else None)
        body.append(stripped)
        member = PAGING_MEMBER.search(stripped)
        statement = stripped[member.end():] if member else ""
        for following in code[index + 1:index + 3]:
            if ";" in statement:
                break
            statement += " " + following
        json_text = JSON_TEXT.search(stripped)
        if json_text:
            json_texts.add(json_text.group(1))
        named = HAND_NAME.search(stripped)
        if named and HAND_TOKEN.search(stripped[named.end():].split(";")[0]):
            hand_names.add(named.group(1))
        assigned = statement.split(";")[0]
        if member and (HAND_TOKEN.search(assigned) or
                       any(re.search(rf"\b{name}\b", assigned) for name in hand_names)):
            out.append((number, "token-writer", line.strip()))
            token_through = index + 2 if ";" not in stripped[member.end():] else index
        elif index > token_through and BASE64.search(stripped) and (
                POSITION.search(stripped) or (function and TOKEN_FUNCTION.search(function))):
            out.append((number, "token-writer", line.strip()))
        elif index > token_through and (encoded := BASE64_OF.search(stripped)) and (
                encoded.group(1) is None or encoded.group(1) in json_texts):
            out.append((number, "token-writer", line.strip()))
        elif OPTIONAL_NUMBER.search(bare) or NUMBER_READ.search(bare):
            out.append((number, "token-writer", line.strip()))
        if TAG_ERASE.search(bare):
            out.append((number, "tag-change", line.strip()))
        if TOKEN_COMPARED.search(bare) or MISMATCH_THROWN.search(bare):
            compared.append((number, line.strip()))
        if TAG_WORD.search(stripped) and any(not KIT_INITIALIZER.search(bare[:found.start()])
                                             for found in TAG_NUMBER.finditer(bare)):
            out.append((number, "tag-limit", line.strip()))
        if gateway and function != "refusal" and REFUSAL_WRITER.search(bare):
            out.append((number, "gateway-refusal", line.strip()))
        alias = DOCUMENT_ALIAS.search(stripped)
        if alias:
            aliases.add(alias.group(1))
        read = MEMBER_READ.search(stripped)
        if read is None:
            for name in aliases:
                read = re.search(rf"\b{name}\s*(?:\.|->)\s*(?:find|contains|value|at|count)\s*\(\s*\""
                                 rf"|\b{name}\s*\[\s*\"[^\"]*\"\s*\](?!\s*=[^=])", stripped)
                if read:
                    break
        reader = re.match(r"\w+", read.group(0)).group(0) if read else None
        if read and not TEXT_FIND.search(stripped) and reader not in readers:
            out.append((number, "member-read", line.strip()))
    close_validator()
    if not exempt:
        out.extend(reservation_findings(lines, code, name))
    return sorted(out)


def reservation_findings(lines, code, name):
    """The audit-reservation findings of a file: (line number, rule, the line) of each capture
    opened in a function that reaches no require_intent through the file's own functions and
    classes, by name."""
    if name in CAPTURE_HOME:
        return []
    # The file's definitions at namespace scope, each with the lines up to the next.
    parts, current, openings = {}, None, []
    for index, stripped in enumerate(code):
        definition = DEFINITION.match(stripped) if stripped[:1].isalpha() else None
        named = CLASS_DEFINITION.match(stripped)
        if named or definition:
            current = (named or definition).group(1).split("::")[-1]
            parts.setdefault(current, [])
            if definition and CAPTURE_OPEN.search(STRING.sub('""', stripped)):
                continue  # a definition of the name, not a call
        if current is not None:
            parts[current].append(stripped)
        if CAPTURE_OPEN.search(STRING.sub('""', stripped)):
            openings.append((index, current))
    reaching = {}

    def reaches(part, seen):
        if part in reaching:
            return reaching[part]
        body = " ".join(parts.get(part, []))
        found = bool(RESERVATION.search(body))
        for other in parts:
            if found:
                break
            if other in seen or other == part:
                continue
            if re.search(r"\b" + re.escape(other) + r"\b\s*(?:\(|\w+\s*[({])", body):
                found = reaches(other, seen | {part})
        reaching[part] = found
        return found

    out = []
    for index, part in openings:
        if (name, part) in REFUSAL_SITES:
            continue
        if part is None or not reaches(part, frozenset()):
            out.append((index + 1, "audit-reservation", lines[index].strip()))
    return out


def counts(root):
    """{rule: {file: number of findings}} and {(rule, file): [(line, text)]}."""
    found, where = {rule: {} for rule in RULES}, {}
    for name, path in checked(root):
        for number, rule, text in findings(path.read_text(errors="replace"), name):
            found[rule][name] = found[rule].get(name, 0) + 1
            where.setdefault((rule, name), []).append((number, text))
    return found, where


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--root", default=str(pathlib.Path(__file__).resolve().parent.parent),
                        help="the source tree (default: this one)")
    parser.add_argument("--write-pending", action="store_true",
                        help="write the current counts to scripts/conventions_pending.json")
    parser.add_argument("--all", action="store_true", help="print the pending findings too")
    args = parser.parse_args()
    root = pathlib.Path(args.root)
    listed = root / "scripts" / "conventions_pending.json"
    found, where = counts(root)
    if args.write_pending:
        listed.write_text(json.dumps({rule: dict(sorted(found[rule].items())) for rule in RULES},
                                     indent=4) + "\n")
    pending = json.loads(listed.read_text()) if listed.is_file() else {}
    failed = False
    for rule in RULES:
        allowed = pending.get(rule, {})
        for name in sorted(set(found[rule]) | set(allowed)):
            have, may = found[rule].get(name, 0), allowed.get(name, 0)
            if have > may or args.all:
                for number, text in where.get((rule, name), []):
                    print(f"{name}:{number}: {rule}: {text}")
            if have > may:
                failed = True
                print(f"{name}: {rule}: {have} found, {may} pending")
            elif have < may:
                failed = True
                print(f"{name}: {rule}: stale pending count: lower it to {have} (listed {may})")
    for rule in RULES:
        print(f"{rule}: {sum(found[rule].values())} in {len(found[rule])} files")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
