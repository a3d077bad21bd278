"""scripts/conventions_check.py and scripts/class_size.py on small source trees: each convention
written by hand (an ARN literal, a paging token, a tag limit or validator, a raw read of a request
member, a gateway refusal that does not ask the addressed service's shape, a JSON text read by the
JSON library rather than the system's bounded reader, hexadecimal digits, a message digest or a
UUID made outside models/, an audit capture opened where no road reaches the reservation of its
record's room) fails past its file's pending count and
names file, line and rule; a count above what is found is stale; the kit, the codecs and unit
tests are left out (but for the JSON reader rule, which only the reader's own folder and test
code escape). A class past the size limit fails, one at it passes."""
import json
import os
import pathlib
import subprocess
import sys
import tempfile
import unittest

SCRIPTS = pathlib.Path(os.environ.get("QUORAVIN_SOURCE_DIR",
                                      pathlib.Path(__file__).resolve().parents[2])) / "scripts"

# Code written through the kit, and what the rules leave alone.
CLEAN = {
    "src/services/queue/names.cpp": (
        "std::string queue_arn(std::string_view region, std::string_view account, std::string_view name) {\n"
        '    return models::aws::arn_of("sqs", region, account, name);\n'
        "}\n"),
    "src/services/queue/listing.cpp": (
        "json list(const json& input, std::size_t offset) {\n"
        '    json out{{"QueueUrls", json::array()}};\n'
        '    out["NextToken"] = models::aws::paging::issue(scope, offset);\n'
        '    const auto text = models::base64::encode(body);\n'
        "    return out;\n"
        "}\n"),
    "src/services/queue/tags.cpp": (
        "constexpr models::aws::tags::Limits tag_limits{.most_tags = 50};\n"
        "void check_tags(const std::vector<Tag>& tags) {\n"
        '    models::aws::tags::check_count(tags.size(), tag_limits, invalid("At most 50 tags"));\n'
        "}\n"
        'void check_stage(std::string_view stage) { if (stage.size() > 128) throw invalid("stage"); }\n'
        "void untag(std::vector<Tag>& slot, const std::vector<Removal>& removals) {\n"
        "    slot = models::aws::tags::removed(std::move(slot), removals);\n"
        "    std::erase_if(stages, [&](const Stage& stage) { return stage.retired; });\n"
        "}\n"
        "const Zone* create(const State& state, const NewZone& input) {\n"
        "    const auto* earlier = state.by_reference(input.caller_reference);\n"
        "    if (earlier && earlier->caller_reference == input.caller_reference) earlier = nullptr;\n"
        "    return models::aws::idempotency::replayed(earlier, same, already_exists());\n"
        "}\n"
        'std::string event(std::size_t position) { return "entry " + std::to_string(position); }\n'
        "std::string digest_of(const std::string& body) { return models::base64::encode(md5(body)); }\n"),
    "src/services/queue/members.cpp": (
        "Request read(const JsonInput& input, const nlohmann::json& body) {\n"
        '    const auto name = input.find("QueueName");\n'
        '    const auto line = body.find("\\r\\n", 0);\n'
        '    return {members.text("QueueName")};\n'
        "}\n"),
    "src/services/queue/names_test.cpp": 'EXPECT_EQ(arn, "arn:aws:sqs:us-east-1:1:q");\n',
    "src/models/aws/arn.cpp": 'constexpr auto prefix = "arn:aws:";\n',
    "src/routes/protocol/reply.cpp": 'out["NextToken"] = std::to_string(end);\n',
    "src/tui/screen.cpp": 'show("arn:aws:iam::1:root");\n',
    "src/services/queue/policy.cpp": (
        "using nlohmann::json;\n"
        "json read(std::string_view text) {\n"
        "    if (auto read = models::json::parse_if(text)) return *read;\n"
        '    throw invalid("json::parse(text) failed");\n'
        "}\n"),
    "src/models/queue/record.cpp": "Record read(std::string_view text) { return json::parse(text); }\n",
    "src/models/json/events.cpp": "return nlohmann::json::sax_parse(text.begin(), text.end(), &h);\n",
    "src/services/queue/policy_test.cpp": 'auto value = nlohmann::json::parse("{}");\n',
    # Hexadecimal, digests and UUIDs through their home; what only looks like them.
    "src/services/queue/digests.cpp": (
        "std::string md5_of(std::string_view body) {\n"
        "    return models::hex::encode(models::digest::of(models::digest::Algorithm::md5, body));\n"
        "}\n"
        "std::string receipt(models::uuid::Bytes random) { return models::uuid::v4(random); }\n"
        'constexpr std::string_view guid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";\n'
        "bool sign(EVP_MD_CTX* context) { return EVP_DigestSignInit(context, nullptr, EVP_sha256(),\n"
        "                                                          nullptr, key) == 1; }\n"
        "char continuation(unsigned c) { return static_cast<char>((c & 0x3f) | 0x80); }\n"
        "int digit(char c) { return models::hex_digit_value(c); }\n"
        "char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }\n"
        "for (const char zone : {'a', 'b', 'c'}) add(zone);\n"
        'const auto name = fmt::format("{}-{:020}-{:.2f}", prefix, count, share);\n'
        "std::snprintf(text, sizeof text, \"%04d-%02d-%s\", year, month, rest);\n"),
    "src/services/queue/reads.cpp": (
        'bool is_arn(std::string_view text) { return text.size() > 4 && text.starts_with("arn:"); }\n'
        'constexpr std::string_view policy = R"({\n'
        '  "Resource": "arn:{partition}:logs:*:*:log-group:/aws/queue/*"\n'
        '})";\n'
        "std::string next(const models::aws::paging::Page& page) {\n"
        "    const auto token = page.token();\n"
        '    out["NextToken"] = token;\n'
        "}\n"),
    "src/models/hex.hpp": 'constexpr char lower[] = "0123456789abcdef";  // the home\n',
    "src/models/uuid.hpp": "random[6] = static_cast<unsigned char>((random[6] & 0x0f) | 0x40);\n",
    "src/models/digest.cpp": "EVP_Digest(bytes.data(), bytes.size(), out, &size, md5, nullptr);\n",
    "src/models/s3/error_document.cpp": 'XmlNode root("Error");\n',
    "src/services/queue/digests_test.cpp": 'EXPECT_EQ(hex, "0123456789abcdef");\n',
}

# Each rule's fault, planted in a file: its line and text.
FAULTS = [
    ("arn-literal", 'const auto arn = "arn:aws:sqs:" + region + ":" + account;'),
    ("token-writer", 'if (more) out["NextToken"] = std::to_string(offset + size);'),
    ("token-writer", 'return models::base64::encode_url(json{{"offset", offset}}.dump());'),
    ("tag-limit", "if (tags.size() > 50) throw invalid();"),
    ("tag-limit", "constexpr std::size_t longest_tag_key = 128;"),
    ("member-read", 'const auto found = input.find("QueueName");'),
    ("member-read", 'if (body.contains("Attributes")) read(body["Attributes"]);'),
    ("json-parse", "const auto value = nlohmann::json::parse(text, nullptr, false);"),
    ("json-parse", "if (!nlohmann::json::accept(policy)) throw invalid();"),
    ("json-parse", 'const auto fixed = R"({"a":1})"_json;'),
    ("hex-digits", 'static constexpr char digits[] = "0123456789ABCDEF";'),
    ("hex-digits", 'constexpr std::string_view alphabet = "01234567" "89abcdef";'),
    ("hex-digits", 'const std::string digits = std::string("0123456789") + "abcdef";'),
    ("hex-digits", 'constexpr char letters[] = "abcdef";'),
    ("hex-digits", "constexpr std::array<char, 16> digits{'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', "
                   "'a', 'b', 'c', 'd', 'e', 'f'};"),
    ("hex-digits", "out += static_cast<char>(value < 10 ? '0' + value : 'a' + value - 10);"),
    ("hex-digits", "out += static_cast<char>(value < 10 ? '0' + value : 'W' + value);"),
    ("hex-digits", "else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;"),
    ("hex-digits", 'out += fmt::format("%{:02X}", byte);'),
    ("hex-digits", 'return fmt::format("{}-{:017x}", prefix, next);'),
    ("hex-digits", "stream << std::hex << value;"),
    ("hex-digits", "std::to_chars(text, text + sizeof text, value, 16);"),
    ("digest-call", "EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);"),
    ("digest-call", "if (EVP_DigestUpdate(context, bytes, size) != 1) throw failed();"),
    ("digest-call", "SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), out);"),
    ("digest-call", "const auto digest_of = &EVP_Digest;"),
    ("uuid-form", "bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);"),
    ("uuid-form", "bytes[6] = 0x40 | (bytes[6] & 0x0f);"),
    ("uuid-form", "if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');"),
    ("uuid-form", 'text = "00000000-0000-4000-8000-" + counter;'),
    ("arn-literal", 'return "arn:" + partition + ":sqs:" + region + ":" + account + ":" + name;'),
    ("arn-literal", 'return fmt::format("arn:{}:sqs:{}:{}:{}", partition, region, account, name);'),
    ("arn-literal", 'return std::string("ar") + "n:aws:sqs:" + region;'),
    ("token-writer", 'const auto token = std::to_string(offset + size); out["NextToken"] = token;'),
    ("token-writer", 'if (end < count) out["position"] = std::to_string(end);'),
    ("token-writer", "return page(nodes, truncated ? std::optional(std::to_string(end)) : std::nullopt);"),
    ("token-writer", "const auto next = end < total ? std::optional<std::string>(std::to_string(end)) : std::nullopt;"),
    ("token-writer", "const auto offset = models::decimal::parse_unsigned(marker);"),
    ("token-writer", "return models::base64::encode(json::array({1, account, bucket.name, last}).dump());"),
    ("token-writer", 'std::string text = "[1"; text += fields; return models::base64::encode(text);'),
    ("tag-change", "std::erase_if(locked->tags, [&](const models::tag::Tag& tag) { return gone(tag.key); });"),
    ("tag-change", "std::erase_if(slot, [&](const Tag& tag) { return removed(tag); });"),
    ("idempotency-replay", "if (zone.caller_reference == input.caller_reference) throw already_exists();"),
    ("idempotency-replay", "if (!(*entry.request == request)) throw messages::idempotent_mismatch();"),
    ("member-read", 'const auto& document = input; const auto found = document.find("QueueName");'),
    ("error-writer", 'const nlohmann::json body = {{"__type", error.code}, {"message", error.message}};'),
    ("error-writer", 'document["__type"] = "InternalFailure";'),
    ("error-writer", 'XmlNode root("Error");'),
    ("error-writer", 'return xml(XmlNode("ErrorResponse").child(XmlNode("Error").text("Code", code)));'),
    ("violation-text", 'throw validation("1 validation error detected: Value \'" + value + "\' at \'name\'");'),
    ("violation-text", 'return fmt::format("{} validation errors detected: {}", count, joined);'),
    ("violation-text", 'const std::string lead = "Value null at \'"; throw validation(lead + member);'),
    ("violation-text", 'text += "Value at \'" + path + "\' failed to satisfy constraint: " + rule;'),
]


class ConventionsCheckTest(unittest.TestCase):
    def run_check(self, files, pending):
        with tempfile.TemporaryDirectory() as root:
            for name, text in {**files, "scripts/conventions_pending.json": json.dumps(pending)}.items():
                path = pathlib.Path(root, name)
                path.parent.mkdir(parents=True, exist_ok=True)
                path.write_text(text)
            done = subprocess.run([sys.executable, str(SCRIPTS / "conventions_check.py"), "--root", root],
                                  capture_output=True, text=True, timeout=60)
            return done.returncode, done.stdout.splitlines()

    def findings(self, lines):
        return [line for line in lines if line.startswith("src/")]

    def test_code_through_the_kit_passes(self):
        status, lines = self.run_check(CLEAN, {})
        self.assertEqual((status, self.findings(lines)), (0, []), lines)

    def test_each_convention_by_hand_fails_past_its_pending_count(self):
        for rule, line in FAULTS:
            with self.subTest(line=line):
                planted = {**CLEAN, "src/services/queue/hand.cpp": "void f() {\n    " + line + "\n}\n"}
                status, lines = self.run_check(planted, {})
                self.assertEqual(status, 1, lines)
                self.assertEqual(self.findings(lines),
                                 [f"src/services/queue/hand.cpp:2: {rule}: {line}",
                                  f"src/services/queue/hand.cpp: {rule}: 1 found, 0 pending"])
                # Pending, the same finding passes; one more than pending is stale.
                self.assertEqual(self.run_check(planted, {rule: {"src/services/queue/hand.cpp": 1}})[0], 0)
                status, lines = self.run_check(planted, {rule: {"src/services/queue/hand.cpp": 2}})
                self.assertEqual(status, 1, lines)
                self.assertEqual(self.findings(lines), [
                    f"src/services/queue/hand.cpp: {rule}: stale pending count: lower it to 1 (listed 2)"])

    def test_hex_digests_and_uuids_written_around_their_home_fail_in_every_form(self):
        """Each form of the three rules, as a hand would write it over several lines: the
        alphabet in a constexpr variable read by index, a literal split over two lines, a
        "%02x" loop, a digest through a running context, a UUID formatted by a format string
        (both a hex conversion and a UUID's shape). The console and the codecs are not exempt;
        only src/models/ and test code are."""
        cases = [  # the file's lines, the findings (line, rule)
            (["constexpr std::string_view kDigits = \"0123456789abcdef\";",
              "void append(std::string& out, unsigned char byte) {",
              "    out += kDigits[byte >> 4];",
              "    out += kDigits[byte & 0x0f];",
              "}"], [(1, "hex-digits")]),
            (["static constexpr char digits[] =",
              "    \"01234567\"",
              "    \"89ABCDEF\";"], [(2, "hex-digits")]),
            (["for (unsigned i = 0; i < length; ++i) {",
              "    char pair[3];",
              "    std::snprintf(pair, sizeof pair, \"%02x\", digest[i]);",
              "    owner += pair;",
              "}"], [(3, "hex-digits")]),
            (["EVP_MD_CTX* context = EVP_MD_CTX_new();",
              "EVP_DigestInit_ex(context, EVP_md5(), nullptr);",
              "EVP_DigestFinal_ex(context, out.data(), &size);"],
             [(2, "digest-call"), (3, "digest-call")]),
            (["std::snprintf(text, sizeof text,",
              "              \"%02x%02x%02x%02x-%02x%02x-%02x%02x-\"",
              "              \"%02x%02x-%02x%02x%02x%02x%02x%02x\", bytes[0]);"],
             [(2, "hex-digits"), (2, "uuid-form")]),
        ]
        for where in ("src/services/queue/hand.cpp", "src/tui/hand.cpp", "src/routes/protocol/hand.cpp",
                      "src/lambda_runtime/hand.cpp"):
            for text, found in cases:
                with self.subTest(where=where, text=text[0]):
                    status, lines = self.run_check({**CLEAN, where: "\n".join(text) + "\n"}, {})
                    self.assertEqual(status, 1, lines)
                    expected = []
                    for rule in ("hex-digits", "digest-call", "uuid-form"):
                        numbers = [line for line, named in found if named == rule]
                        expected += [f"{where}:{line}: {rule}: {text[line - 1].strip()}" for line in numbers]
                        if numbers:
                            expected.append(f"{where}: {rule}: {len(numbers)} found, 0 pending")
                    self.assertEqual(self.findings(lines), expected)

    def test_a_tag_validator_that_goes_around_the_kit_fails(self):
        planted = {**CLEAN, "src/services/queue/hand.cpp": (
            "void validate_tags(const std::vector<Tag>& tags) {\n"
            "    for (const auto& tag : tags) if (tag.key.empty()) throw invalid();\n"
            "}\n")}
        status, lines = self.run_check(planted, {})
        self.assertEqual(status, 1, lines)
        self.assertEqual(self.findings(lines)[0],
                         "src/services/queue/hand.cpp:1: tag-limit: "
                         "void validate_tags(const std::vector<Tag>& tags) {")

    def test_a_json_text_read_around_the_bounded_reader_fails_also_where_other_rules_rest(self):
        """The library's parse through a bare name fails where the file names nlohmann's json so
        (json, or an alias; not in a file where json is the system's reader), and in the codecs
        and the console, which the other rules leave alone."""
        line = "    auto value = json::parse(body);"
        planted = {**CLEAN,
                   "src/services/queue/hand.cpp": "using json = nlohmann::json;\nvoid f() {\n" + line + "\n}\n",
                   "src/routes/protocol/codec.cpp": "auto v = nlohmann::ordered_json::parse(body);\n",
                   "src/services/queue/alias.cpp": "using Json = nlohmann::json;\nauto v = Json::accept(t);\n",
                   "src/tui/view.cpp": "auto v = nlohmann::json::parse(answer, nullptr, false);\n"}
        status, lines = self.run_check(planted, {})
        self.assertEqual(status, 1, lines)
        self.assertEqual(self.findings(lines), [
            "src/routes/protocol/codec.cpp:1: json-parse: auto v = nlohmann::ordered_json::parse(body);",
            "src/routes/protocol/codec.cpp: json-parse: 1 found, 0 pending",
            "src/services/queue/alias.cpp:2: json-parse: auto v = Json::accept(t);",
            "src/services/queue/alias.cpp: json-parse: 1 found, 0 pending",
            f"src/services/queue/hand.cpp:3: json-parse: {line.strip()}",
            "src/services/queue/hand.cpp: json-parse: 1 found, 0 pending",
            "src/tui/view.cpp:1: json-parse: auto v = nlohmann::json::parse(answer, nullptr, false);",
            "src/tui/view.cpp: json-parse: 1 found, 0 pending"])

    def test_a_gateway_refusal_written_by_hand_fails(self):
        """The gateway writes a refusal through GatewayRoute::refusal, which knows the service
        the call addresses; a call of its shapes' writers anywhere else in its folder fails."""
        refusal = ("AwsResponse GatewayRoute::refusal(const RawCall& call, const AwsError& error,\n"
                   "                                  const std::string& id) const {\n"
                   "    return form ? query_error(error, id) : gateway_error(error, id);\n"
                   "}\n")
        hand = "    return gateway_error(error, ids_->uuid());"
        planted = {**CLEAN,
                   "src/routes/gateway/gateway.cpp": refusal + "AwsResponse GatewayRoute::admit() const {\n" +
                   hand + "\n}\n",
                   "src/routes/gateway/replies.cpp": "AwsResponse gateway_error(const AwsError& e) {\n}\n",
                   "src/routes/admin/administration.cpp": hand + "\n"}
        status, lines = self.run_check(planted, {})
        self.assertEqual(status, 1, lines)
        self.assertEqual(self.findings(lines), [
            f"src/routes/gateway/gateway.cpp:6: gateway-refusal: {hand.strip()}",
            "src/routes/gateway/gateway.cpp: gateway-refusal: 1 found, 0 pending"])

    def test_an_audit_capture_whose_function_reaches_no_reservation_fails(self):
        """A capture opened outside the gateway must reach Capture::require_intent: itself, or
        through a function or a class of its file that it names; the gateway's refusals are the
        only sites let off. One finished without it (as the console's close once was) fails."""
        reached = (
            "AwsResponse audited(const Hub& hub, const Answer& answer) {\n"
            "    auto capture = Observability::instance_capture(hub, region, action, id);\n"
            "    admit(*capture);\n"
            "    return answer();\n"
            "}\n"
            "void admit(Capture& capture) { capture.require_intent(); }\n"
            "class Steps final : public FormSteps {\n"
            "    void require_intent() override { capture_->require_intent(); }\n"
            "};\n"
            "AwsResponse serve_form(const RawCall& call) {\n"
            "    auto capture = Observability::begin(observability_, audit, peer_ip);\n"
            "    Steps steps(capture ? &*capture : nullptr);\n"
            "    return upload->serve(call, steps);\n"
            "}\n")
        gone_around = "    auto capture = Observability::instance_capture(hub, region, \"Close\", id);"
        planted = {**CLEAN,
                   "src/routes/queue/audited.cpp": reached,
                   "src/routes/gateway/gateway.cpp": (
                       "AwsResponse GatewayRoute::refused(const RawCall& call) const {\n"
                       "    auto capture = Observability::begin(observability_, request, ip);\n"
                       "    if (capture) capture->finish(response);\n"
                       "}\n"),
                   "src/routes/queue/console.cpp": (
                       "void record(Capture& capture) { capture.finish(summary(200)); }\n"
                       "ConsoleClose::~ConsoleClose() {\n" + gone_around + "\n"
                       "    if (capture) record(*capture);\n"
                       "}\n")}
        status, lines = self.run_check(planted, {})
        self.assertEqual(status, 1, lines)
        self.assertEqual(self.findings(lines), [
            f"src/routes/queue/console.cpp:3: audit-reservation: {gone_around.strip()}",
            "src/routes/queue/console.cpp: audit-reservation: 1 found, 0 pending"])


class ClassSizeTest(unittest.TestCase):
    def run_check(self, methods):
        body = "".join(f"    void m{n}();\n" for n in range(methods))
        with tempfile.TemporaryDirectory() as root:
            header = pathlib.Path(root, "services", "queue", "queue.hpp")
            header.parent.mkdir(parents=True)
            header.write_text("class Queue {\n  public:\n    Queue();\n" + body + "\n  private:\n    void hidden();\n};\n")
            done = subprocess.run([sys.executable, str(SCRIPTS / "class_size.py"), "--limit", "30", root],
                                  capture_output=True, text=True, timeout=60)
            return done.returncode, done.stdout.splitlines()

    def test_a_class_past_the_limit_fails_and_one_at_it_passes(self):
        self.assertEqual(self.run_check(30), (0, []))
        self.assertEqual(self.run_check(31), (1, ["31 Queue services/queue/queue.hpp:1"]))


if __name__ == "__main__":
    unittest.main()
