// The server's answers in-process, request by request: the checks every request passes (Host,
// token, Origin, sizes), the refusals of bad input, and the answers in the words the tools use.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/meridan/serve/api.h"
#include "host/meridan/serve/board_host.h"
#include "host/meridan/serve/page.h"
#include "host/meridan/serve/sample_feed.h"
#include "tests/serve/serve_support.h"

namespace meridan::serve {
namespace {

using serve_test::RunTool;
using ::testing::HasSubstr;
using ::testing::Not;

// Cases that send a wrong token use 64 letters as well, so a refusal there depends on the content
// and not on the length; "aaaa" covers a token that is too short.
const std::string kToken(64, 'a');
// The port must equal the one in the ApiConfig that Start builds, since a Host with another port
// is answered with 403.
constexpr const char* kHost = "127.0.0.1:8750";

// Gives each test an opened board, a feed holding one published sample and an Api built over both.
// Requests go straight to Handle as Request values, so no socket is involved and a test can set
// any header or path exactly. Fixtures that need another board override SetUp and call Start with
// their own options.
class ApiTest : public ::testing::Test {
 protected:
  void SetUp() override { Start(tools::BoardOptions{}); }
  // The board has to be open before Sample can read it, and the sample is published before the Api
  // exists, so the feed already holds one when the first request arrives.
  void Start(const tools::BoardOptions& options) {
    host_.Open(options, "serve test");
    feed_.Publish(host_.Sample(1000).dump());
    ApiConfig config;
    config.token = kToken;
    config.port = 8750;
    api_ = std::make_unique<Api>(host_, feed_, config, PageFiles());
  }
  void TearDown() override { host_.Close(); }

  // Builds a request as Handle expects it, with the query already split from the path:
  // "/api/log?limit=3" becomes path "/api/log" and query limit = "3". Nothing is percent-decoded,
  // so a test that needs a decoded path must set it itself.
  static Request Make(const std::string& method, const std::string& path,
                      std::map<std::string, std::string> headers = {}, std::string body = {}) {
    Request r;
    r.method = method;
    r.path = path;
    const size_t q = path.find('?');
    if (q != std::string::npos) {
      r.path = path.substr(0, q);
      std::string rest = path.substr(q + 1);
      while (!rest.empty()) {
        const size_t amp = rest.find('&');
        // Without a further '&', amp is npos and substr takes all that remains; the last line of
        // the loop then empties rest and ends it.
        const std::string pair = rest.substr(0, amp);
        const size_t eq = pair.find('=');
        // A pair without '=' becomes a name with an empty value, because substr(0, npos) yields
        // the whole pair. A repeated name keeps its last value.
        r.query[pair.substr(0, eq)] = eq == std::string::npos ? "" : pair.substr(eq + 1);
        rest = amp == std::string::npos ? "" : rest.substr(amp + 1);
      }
    }
    // emplace leaves an existing entry alone, so a host given by the caller wins over the default.
    // A request with no host at all can only be made by erasing it afterwards.
    headers.emplace("host", kHost);
    r.headers = std::move(headers);
    r.body = std::move(body);
    return r;
  }
  // Carries the valid token, so the answer shows what became of the change itself and not a 401.
  Response Put(const std::string& path, const std::string& body) {
    return api_->Handle(Make("PUT", path, {{"authorization", "Bearer " + kToken}}, body));
  }
  // A body that is not JSON makes parse throw, which GoogleTest reports as a failure of the
  // running test.
  static nlohmann::json Body(const Response& r) { return nlohmann::json::parse(r.body); }

  // Members are destroyed in reverse order: the Api goes first, then the feed and the board it was
  // constructed from. Keep api_ declared last.
  BoardHost host_;
  SampleFeed feed_{16};
  std::unique_ptr<Api> api_;
};

// The events a streamed answer sends, collected.
struct CollectingSink : EventSink {
  std::vector<std::pair<std::string, nlohmann::json>> events;
  // Drops the optional number and reports success each time, so a test sees the event names and
  // their parsed data in sending order. Data that is not JSON throws here.
  bool Send(const std::string& event, const std::string& data, std::optional<uint64_t>) override {
    events.emplace_back(event, nlohmann::json::parse(data));
    return true;
  }
};

// Sends one item's path through the checks with one thing varied per case. Reads pass without a
// token but still need a right Host; writes need the token too, and a foreign Origin or a
// cross-site fetch is refused even when the token is right. The accepted writes really reach the
// board, hence the DONE they look for.
TEST_F(ApiTest, EveryRequestPassesTheHostAndWriteChecks) {
  const std::string bearer = "Bearer " + kToken;
  const std::string dram = "/api/items/0x03020019";
  const std::string body = R"({"value": 40, "operation": 1})";
  struct Case {
    const char* what;
    std::string method;
    std::map<std::string, std::string> headers;  // host added unless given
    int status;
    const char* says;
  } cases[] = {
      {"a read from this server's page", "GET", {}, 200, "DRAM Voltage"},
      {"localhost", "GET", {{"host", "localhost:8750"}}, 200, "DRAM Voltage"},
      {"a rebound name", "GET", {{"host", "attacker.example:8750"}}, 403, "is not this server's"},
      {"another port", "GET", {{"host", "127.0.0.1:9999"}}, 403, "is not this server's"},
      {"no port on a port that is not 80", "GET", {{"host", "127.0.0.1"}}, 403, "is not this"},
      {"another address", "GET", {{"host", "10.0.0.1:8750"}}, 403, "is not this server's"},
      {"a write without the token", "PUT", {}, 401, "needs the server's token"},
      {"a wrong token",
       "PUT",
       {{"authorization", "Bearer " + std::string(64, 'b')}},
       401,
       "wrong token"},
      {"a token cut short", "PUT", {{"authorization", "Bearer aaaa"}}, 401, "wrong token"},
      {"a token in the URL's place",
       "PUT",
       {{"authorization", "Basic " + kToken}},
       401,
       "needs the server's token"},
      {"the token by Authorization", "PUT", {{"authorization", bearer}}, 200, "DONE"},
      {"the token by the page's header", "PUT", {{"x-meridan-token", kToken}}, 200, "DONE"},
      {"the page's own Origin",
       "PUT",
       {{"authorization", bearer}, {"origin", "http://127.0.0.1:8750"}},
       200,
       "DONE"},
      {"another page's Origin",
       "PUT",
       {{"authorization", bearer}, {"origin", "http://attacker.example"}},
       403,
       "only this server's own page may write"},
      {"an opaque Origin",
       "PUT",
       {{"authorization", bearer}, {"origin", "null"}},
       403,
       "only this server's own page"},
      {"a request from another site",
       "PUT",
       {{"authorization", bearer}, {"sec-fetch-site", "cross-site"}},
       403,
       "another site"},
      {"a preflight", "OPTIONS", {{"origin", "http://attacker.example"}}, 405, "not served"},
  };
  for (const Case& c : cases) {
    // Only a PUT gets the JSON body; the reads and the preflight go out with an empty one.
    Request r = Make(c.method, dram, c.headers, c.method == "PUT" ? body : "");
    if (c.headers.count("host") != 0) {
      r.headers["host"] = c.headers.at("host");
    }
    const Response answer = api_->Handle(r);
    EXPECT_EQ(answer.status, c.status) << c.what << ": " << answer.body;
    EXPECT_THAT(answer.body, HasSubstr(c.says)) << c.what;
    // Runs for refusals as well as for accepted requests. A browser lets a page of another origin
    // read an answer only if such a header permits it, so one on any of these answers would open
    // it to other sites.
    for (const auto& [name, value] : answer.headers) {
      EXPECT_THAT(name, Not(HasSubstr("Access-Control"))) << c.what << ": no CORS";
    }
  }
  // A missing Host is a malformed request and gets 400, unlike a Host that is present but wrong,
  // which gets 403.
  Request noHost = Make("GET", dram);
  noHost.headers.erase("host");
  EXPECT_EQ(api_->Handle(noHost).status, 400);
  Request crowded = Make("GET", dram);
  // The names must differ because the headers are a map, where equal names would collapse into one
  // entry. With the host that makes 101 headers.
  for (int i = 0; i < 100; ++i) {
    crowded.headers["x-filler-" + std::to_string(i)] = "1";
  }
  EXPECT_EQ(api_->Handle(crowded).status, 431);
}

TEST_F(ApiTest, ListeningOnEveryAddressTakesAnyAddressButNoName) {
  ApiConfig config;
  config.token = kToken;
  config.port = 8750;
  config.listen = "0.0.0.0";
  // Shares the fixture's board and feed and has no page files; HostAllowed is asked directly, so
  // no request is built.
  const Api wide(host_, feed_, config, {});
  EXPECT_TRUE(wide.HostAllowed("192.168.1.20:8750"));
  EXPECT_TRUE(wide.HostAllowed("[::1]:8750"));
  EXPECT_TRUE(wide.HostAllowed("LOCALHOST:8750"));
  EXPECT_FALSE(wide.HostAllowed("board.example:8750"));
  EXPECT_FALSE(wide.HostAllowed("192.168.1.20:8751"));
  EXPECT_FALSE(wide.HostAllowed("192.168.1.20:0x2236"));
}

TEST_F(ApiTest, BadInputGetsOneClearRefusal) {
  // Several cases sit just past a limit: 4294967296 is 2^32, one more than 32 unsigned bits hold;
  // -2147483649 is one below the smallest signed 32-bit value; and the body of 64 * 1024 + 1 =
  // 65537 bytes is one over the 65536 allowed. Moving a limit means moving its case with it.
  struct Case {
    std::string method;
    std::string path;
    std::string body;
    int status;
    const char* says;
  } cases[] = {
      {"PUT", "/api/items/0x03020019", "{\"value\": 4", 400, "malformed JSON body (at byte"},
      {"PUT", "/api/items/0x03020019", "[40]", 400, "must be a JSON object"},
      {"PUT", "/api/items/0x03020019", "{\"value\": 40, \"mode\": 1}", 400,
       "unknown field \"mode\""},
      {"PUT", "/api/items/0x03020019", "{\"operation\": 1}", 400, "needs a \"value\""},
      {"PUT", "/api/items/0x03020019", "{\"value\": 40.5}", 400, "must be a whole number"},
      {"PUT", "/api/items/0x03020019", "{\"value\": 4294967296}", 400, "does not fit in 32 bits"},
      {"PUT", "/api/items/0x03020019", "{\"value\": -2147483649}", 400, "does not fit"},
      {"PUT", "/api/items/0x03020019", "{\"value\": \"forty\"}", 400, "malformed value"},
      {"PUT", "/api/items/0x03020019", "{\"value\": true}", 400, "must be a number"},
      {"PUT", "/api/items/0x03020019", "{\"value\": 1, \"buffer\": 5}", 400,
       "buffer must be an array"},
      {"PUT", "/api/items/0x03020019", "{\"value\": 1, \"buffer\": [1, \"x\"]}", 400,
       "malformed buffer word"},
      {"PUT", "/api/items/0x03020019", std::string(64 * 1024 + 1, ' '), 413, "at most 65536"},
      {"PUT", "/api/items/0x7FFFFFFF", "{\"value\": 1}", 404, "no registered item"},
      {"PUT", "/api/items/0x03FF0002", "{\"value\": 1}", 404, "no registered item"},
      {"GET", "/api/items/No%20such%20item", "", 404, "no registered item"},
      {"GET", "/api/items/0x03020019?buffer_size=99999", "", 400, "malformed buffer_size"},
      {"GET", "/api/items/0x03020019?value=x", "", 400, "malformed value"},
      {"GET", "/api/log?since=-1", "", 400, "malformed since"},
      {"GET", "/api/log?limit=100000", "", 400, "malformed limit"},
      {"GET", "/api/stream?samples=0x", "", 400, "malformed samples"},
      {"POST", "/api/firmware/check", "short", 400, "the capsule has 5 bytes"},
      {"POST", "/api/firmware/update?flags=0x80000000", "", 400, "check-only flag"},
      {"POST", "/api/firmware/check?caller=zz", "", 400, "malformed caller id"},
      {"DELETE", "/api/items/0x03020019", "", 405, "DELETE is not served"},
      {"GET", "/api/nothing", "", 404, "nothing is served at /api/nothing"},
      {"GET", "/assets/../index.html", "", 404, "nothing is served"},
  };
  for (const Case& c : cases) {
    // The valid token goes with every case, so that a PUT or POST is not turned away with 401
    // before its input is looked at.
    const Response answer =
        api_->Handle(Make(c.method, c.path, {{"authorization", "Bearer " + kToken}}, c.body));
    EXPECT_EQ(answer.status, c.status) << c.method << " " << c.path << " " << c.body.substr(0, 40);
    // Checked before Body parses the answer, so a refusal in another format fails with its path
    // and not with a parse exception. An ASSERT also ends the whole test, leaving later cases
    // unrun.
    ASSERT_EQ(answer.type, "application/json") << c.path;
    const auto body = Body(answer);
    ASSERT_TRUE(body.contains("error")) << answer.body;
    EXPECT_THAT(body["error"].get<std::string>(), HasSubstr(c.says)) << c.path;
    EXPECT_EQ(body["error"].get<std::string>().find('\n'), std::string::npos) << "one line";
  }
  // Builds 1025 words, one over the limit of 1024. The whole body is only about 2 kB, well below
  // the 65536-byte limit, so the refusal comes from the word count and is 400, not 413.
  std::string words = "[";
  for (int i = 0; i < 1025; ++i) {
    words += (i ? ",1" : "1");
  }
  const Response tooLong =
      Put("/api/items/0x03020019", "{\"value\": 1, \"buffer\": " + words + "]}");
  EXPECT_EQ(tooLong.status, 400);
  EXPECT_THAT(tooLong.body, HasSubstr("buffer too long: at most 1024 words"));
}

// Runs the command-line tools and compares their JSON with the server's answers, so a word changed
// on one side alone fails here. For items the tool's keys must all be present with equal values
// while the server may add more; the firmware answer must match as a whole.
TEST_F(ApiTest, AnswersUseTheToolsWords) {
  // The descriptor words are those of `meridan list --json`, item for item.
  const auto listed = nlohmann::json::parse(RunTool(MERIDAN_TOOL, "list --json").out)["items"];
  const auto items = Body(api_->Handle(Make("GET", "/api/items")))["items"];
  ASSERT_EQ(items.size(), listed.size());
  // Entries are compared by position, so the server must also list the items in the tool's order.
  for (size_t i = 0; i < items.size(); ++i) {
    for (const auto& [key, value] : listed[i].items()) {
      EXPECT_EQ(items[i][key], value) << listed[i]["id"] << " " << key;
    }
    EXPECT_TRUE(items[i].contains("kind") && items[i].contains("unit") &&
                items[i].contains("chain"));
  }
  const auto dram = std::find_if(items.begin(), items.end(),
                                 [](const auto& j) { return j["name"] == "DRAM Voltage"; });
  ASSERT_NE(dram, items.end());
  EXPECT_EQ((*dram)["kind"], "voltage");
  EXPECT_EQ((*dram)["unit"], "mV");
  EXPECT_EQ((*dram)["chain"], "overclocking");
  // The steps give each index its value as first + index * step: index 40 is 1000 + 40 * 5 = 1200
  // mV, the decoded reading expected below, and the last index, 160, is 1800 mV.
  EXPECT_EQ(
      (*dram)["steps"],
      nlohmann::json::parse(R"({"first": 1000.0, "step": 5.0, "count": 161, "decimals": 2})"));

  // A read by name and by id, as `meridan get --json` answers it.
  const auto got = nlohmann::json::parse(RunTool(MERIDAN_TOOL, "get 0x03020019 --json").out);
  for (const std::string path : {"/api/items/0x03020019", "/api/items/DRAM%20Voltage"}) {
    Request r = Make("GET", path);
    // Make leaves %20 as it is, so the decoded path is put in by hand; Handle then sees the name
    // with its space.
    r.path = path == "/api/items/DRAM%20Voltage" ? "/api/items/DRAM Voltage" : path;
    const auto answer = Body(api_->Handle(r));
    for (const auto& [key, value] : got.items()) {
      EXPECT_EQ(answer[key], value) << key;
    }
    EXPECT_EQ(answer["status_name"], "DONE");
    EXPECT_EQ(answer["decoded"], "1200.00 mV (index 40)");
  }

  // The stream's samples are watch --json's: the same readings with the same names and units.
  const auto watched = nlohmann::json::parse(RunTool(MERIDAN_TOOL, "watch --json --samples 1").out);
  // Handle only returns a function for the stream; the events are sent when that function is
  // called with a sink. samples=1 makes it return after one event, where an unbounded stream would
  // keep the test waiting.
  Response stream = api_->Handle(Make("GET", "/api/stream?samples=1"));
  ASSERT_TRUE(stream.stream);
  EXPECT_EQ(stream.type, "text/event-stream");
  CollectingSink sink;
  stream.stream(sink);
  ASSERT_EQ(sink.events.size(), 1u);
  const auto& sample = sink.events[0].second;
  ASSERT_EQ(sample["readings"].size(), watched["readings"].size());
  for (size_t i = 0; i < sample["readings"].size(); ++i) {
    // Values are left out of the comparison because the tool takes its reading in a separate run;
    // what must agree is which readings there are, in which order and under which names and units.
    for (const char* key : {"id", "name", "unit"}) {
      EXPECT_EQ(sample["readings"][i][key], watched["readings"][i][key]) << key;
    }
  }

  // Readings as numbers in their unit with their limits.
  const auto readings = Body(api_->Handle(Make("GET", "/api/readings")));
  ASSERT_EQ(readings.size(), watched["readings"].size());
  for (const auto& r : readings) {
    // A reading may lack a value, and then it is null, but its limits and its time must still be
    // numbers.
    EXPECT_TRUE(r["value"].is_number() || r["value"].is_null()) << r;
    EXPECT_TRUE(r["min"].is_number() && r["max"].is_number() && r["t_ms"].is_number()) << r;
  }

  // The module's build data as `orveflash info --json` gives it.
  const auto info = nlohmann::json::parse(RunTool(ORVEFLASH_TOOL, "info --json").out);
  EXPECT_EQ(Body(api_->Handle(Make("GET", "/api/firmware"))), info);
}

TEST_F(ApiTest, ItemsShowTheirValuesInTheUnitTheToolsShow) {
  const auto items = Body(api_->Handle(Make("GET", "/api/items")))["items"];
  // Returns a null value for an unknown name, so the ASSERT in the loop can name the missing item
  // instead of the test reading past the end.
  const auto named = [&items](const char* name) {
    const auto it = std::find_if(items.begin(), items.end(),
                                 [name](const auto& j) { return j["name"] == name; });
    return it == items.end() ? nlohmann::json() : *it;
  };
  // The steps and the range must describe the same span. For BCLK, 40.00 + 49800 * 0.01 = 538.00
  // MHz, which with the first value makes 49801 values; for PPT, 40950 * 0.1 = 4095.0 W, which
  // makes 40951.
  struct Case {
    const char* name;
    const char* unit;
    const char* steps;  // JSON
    const char* range;
  } cases[] = {
      // Base and step in kilohertz, shown in MHz with the 10 kHz step's two decimals.
      {"BCLK Frequency", "MHz", R"({"first": 40.0, "step": 0.01, "count": 49801, "decimals": 2})",
       "40.00 MHz to 538.00 MHz, step 0.01 MHz (49801 values)"},
      // The value is the package power itself in tenths of a watt.
      {"PPT Value[W]", "W", R"({"first": 0.0, "step": 0.1, "count": 40951, "decimals": 1})",
       "0.0 W to 4095.0 W"},
  };
  for (const Case& c : cases) {
    const auto item = named(c.name);
    ASSERT_FALSE(item.is_null()) << c.name;
    EXPECT_EQ(item["unit"], c.unit) << c.name;
    EXPECT_EQ(item["range"], c.range) << c.name;
    const auto steps = nlohmann::json::parse(c.steps);
    ASSERT_TRUE(item["steps"].is_object()) << c.name;
    EXPECT_EQ(item["steps"]["count"], steps["count"]) << c.name;
    EXPECT_EQ(item["steps"]["decimals"], steps["decimals"]) << c.name;
    // Steps such as 0.01 and 0.1 have no exact binary form, so the fractions are compared with a
    // tolerance of a few last places, while count and decimals must match exactly.
    EXPECT_DOUBLE_EQ(item["steps"]["first"].get<double>(), steps["first"].get<double>()) << c.name;
    EXPECT_DOUBLE_EQ(item["steps"]["step"].get<double>(), steps["step"].get<double>()) << c.name;
  }
  // A value decoded as `meridan get` decodes it.
  for (const Case& c : cases) {
    const auto answer = Body(api_->Handle(Make("GET", std::string("/api/items/") + c.name)));
    ASSERT_TRUE(answer["decoded"].is_string()) << answer;
    const std::string decoded = answer["decoded"];
    EXPECT_THAT(decoded, HasSubstr(std::string(" ") + c.unit)) << c.name;
    // The name is quoted because it contains a space. The newline after the decoded text requires
    // the tool's line to end there, so extra digits or words would fail.
    EXPECT_THAT(RunTool(MERIDAN_TOOL, std::string("get '") + c.name + "'").out,
                HasSubstr("= " + decoded + "\n"))
        << c.name;
  }
}

TEST_F(ApiTest, AStatusOtherThanDoneIsAnErrorNamingIt) {
  // Group 0x10's "enter setup at the next start" is written, never read.
  const Response unsupported = api_->Handle(Make("GET", "/api/items/0x10070002"));
  // The request itself is well formed, so this is not a 400; the status the board answered decides
  // the code. UNSUPPORTED gives 409, while PENDING gives 504 in the held-lock test below.
  EXPECT_EQ(unsupported.status, 409);
  EXPECT_EQ(Body(unsupported)["status_name"], "UNSUPPORTED");
  EXPECT_THAT(Body(unsupported)["error"].get<std::string>(), HasSubstr("answered UNSUPPORTED"));
}

TEST_F(ApiTest, AChangeShowsWhatTheBoardSaw) {
  // Operation 0x02 drives the DRAM regulator at once: one SMBus byte write.
  const Response applied = Put("/api/items/0x03020019", R"({"value": 60, "operation": 2})");
  ASSERT_EQ(applied.status, 200) << applied.body;
  // The answer to a change tells where its own log entries begin. Asking for events since "from"
  // leaves out what opening and sampling the board logged earlier, so the count below concerns
  // this change alone.
  const auto log = Body(applied)["log"];
  const auto events = Body(api_->Handle(
      Make("GET", "/api/log?kind=event&since=" + std::to_string(log["from"].get<size_t>()))));
  std::vector<nlohmann::json> smbus;
  for (const auto& e : events["entries"]) {
    if (e["device"] == "smbus") {
      smbus.push_back(e["fields"]);
    }
  }
  // Exactly one: a repeated write or an additional one on the bus fails the test as surely as a
  // missing one.
  ASSERT_EQ(smbus.size(), 1u) << events.dump();
  EXPECT_EQ(smbus[0]["protocol"], "write byte");
  // The regulator counts from its own base, which lies at index 40, so the byte written is 60 - 40
  // = 20 and not the item's index.
  EXPECT_EQ(smbus[0]["value"], 20) << "index 60 is 20 steps above the regulator's base";
  EXPECT_EQ(Body(api_->Handle(Make("GET", "/api/items/0x03020019")))["value"], 60);

  // The log answer is bounded, the latest entries kept.
  const auto few = Body(api_->Handle(Make("GET", "/api/log?limit=3")));
  EXPECT_EQ(few["entries"].size(), 3u);
  // "to" must be the log's current end, which shows that the limit drops entries from the old
  // side. The comparison holds only while nothing is logged between the two requests.
  EXPECT_EQ(few["to"], Body(api_->Handle(Make("GET", "/api/board")))["log_mark"]);
}

TEST_F(ApiTest, AFirmwareCheckStreamsItsProgressThenItsResult) {
  const serve_test::ScratchCapsule capsule;
  std::ifstream in(capsule.Path(), std::ios::binary);
  // The parentheses around the first iterator are needed: without them the line would declare a
  // function and not a string.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The same capsule goes through both paths. An update reports its check as well, so the check's
  // expectations apply to both rounds and only the "update" part differs.
  for (const bool update : {false, true}) {
    Response answer =
        api_->Handle(Make("POST", update ? "/api/firmware/update" : "/api/firmware/check",
                          {{"authorization", "Bearer " + kToken}}, bytes));
    // A refusal comes back as an ordinary body without a stream, so the body is printed to show
    // the reason.
    ASSERT_TRUE(answer.stream) << answer.body;
    CollectingSink sink;
    answer.stream(sink);
    // At least one progress event and the result. The last and the last-but-one event are indexed
    // below, which relies on this.
    ASSERT_GE(sink.events.size(), 2u);
    EXPECT_EQ(sink.events.back().first, "result");
    const auto& result = sink.events.back().second;
    EXPECT_EQ(result["check"]["result"], "0x00000000");
    // Compared to the letter, including the spelling and the trailing space; tidying the text here
    // makes the comparison fail.
    EXPECT_EQ(result["check"]["message"], "Image validation sucessfully completed. ");
    EXPECT_EQ(result["check"]["block_count"], 2772);
    size_t progress = 0;
    // Stops before the last event, which is the result. Writing i + 1 < size avoids subtracting
    // from an unsigned size.
    for (size_t i = 0; i + 1 < sink.events.size(); ++i) {
      EXPECT_EQ(sink.events[i].first, "progress");
      progress += sink.events[i].second.contains("block_count") ? 1 : 0;
    }
    // Every event before the result must carry a block_count, not just some of them.
    EXPECT_EQ(progress, sink.events.size() - 1);
    if (update) {
      EXPECT_EQ(result["update"]["result"], "0x00000000");
      EXPECT_EQ(result["update"]["block_count"], 0);
      // The last progress event stands right before the result, hence size() - 2. Its total is the
      // 2772 blocks the check counted, although the update's own result reports a block_count of
      // 0.
      EXPECT_EQ(sink.events[sink.events.size() - 2].second["total"], 2772);
    } else {
      EXPECT_FALSE(result.contains("update"));
    }
  }
}

// A board whose firmware never lets go of the global lock: every reading gives up with PENDING,
// which carries no value.
class HeldLockApiTest : public ApiTest {
 protected:
  // Replaces the base SetUp without calling it, so only the held board is opened. The unnamed
  // ofstream is closed at the end of its statement, so the file is complete on disk before Start
  // opens the board from it.
  void SetUp() override {
    std::ofstream(dir_ / "held.json")
        << R"({"acpi": {"global_lock": {"firmware_holds": "forever"}}})";
    tools::BoardOptions options;
    options.board = (dir_ / "held.json").string();
    Start(options);
  }
  // The board is closed first and its directory removed afterwards.
  void TearDown() override {
    ApiTest::TearDown();
    std::filesystem::remove_all(dir_);
  }
  // Hands the tool the same board file, so it meets the same held lock and its answers can be
  // compared with the server's.
  std::string Tool(const std::string& args) const {
    return RunTool(MERIDAN_TOOL, "--board " + (dir_ / "held.json").string() + " " + args).out;
  }
  // Set when the fixture is constructed, which is before SetUp writes into it.
  const std::filesystem::path dir_ = serve_test::Scratch("held");
};

TEST_F(HeldLockApiTest, AnAnswerNobodyGaveHasNoValue) {
  const Response cpu = api_->Handle(Make("GET", "/api/items/CPU"));
  EXPECT_EQ(cpu.status, 504);
  const auto body = Body(cpu);
  EXPECT_EQ(body["status_name"], "PENDING");
  // The value must be null and not 0, which a reader could take for a real measurement.
  EXPECT_TRUE(body["value"].is_null()) << body;
  EXPECT_TRUE(body["decoded"].is_null()) << body;
  const auto got = nlohmann::json::parse(Tool("get CPU --json"));
  for (const auto& [key, value] : got.items()) {
    EXPECT_EQ(body[key], value) << key << ": the words of meridan get --json";
  }

  const auto watched = nlohmann::json::parse(Tool("watch --json --samples 1 --fast"));
  const auto readings = Body(api_->Handle(Make("GET", "/api/readings")));
  ASSERT_EQ(readings.size(), watched["readings"].size());
  // Without this, an empty list would pass the loop below with nothing checked.
  ASSERT_FALSE(readings.empty());
  for (size_t i = 0; i < readings.size(); ++i) {
    EXPECT_TRUE(readings[i]["value"].is_null()) << readings[i];
    EXPECT_EQ(readings[i]["value"], watched["readings"][i]["value"]);
    EXPECT_TRUE(readings[i]["min"].is_number()) << "the limits are the descriptor's";
  }
  Response stream = api_->Handle(Make("GET", "/api/stream?samples=1"));
  ASSERT_TRUE(stream.stream);
  CollectingSink sink;
  stream.stream(sink);
  ASSERT_EQ(sink.events.size(), 1u);
  for (const auto& r : sink.events[0].second["readings"]) {
    EXPECT_TRUE(r["value"].is_null()) << r;
  }
}

// Places are taken when Handle answers, not when the stream function runs: none of these functions
// is called, and yet the bound is reached.
TEST_F(ApiTest, StreamsBeyondTheirBoundAreRefusedUntilOneCloses) {
  // Keeps the answers alive, since each one holds its place for as long as the Response exists.
  std::vector<Response> open;
  for (size_t i = 0; i < kMaxStreams; ++i) {
    open.push_back(api_->Handle(Make("GET", "/api/stream")));
    ASSERT_EQ(open.back().status, 200);
  }
  const Response refused = api_->Handle(Make("GET", "/api/stream"));
  EXPECT_EQ(refused.status, 503);
  // The number is spelled out in the expected text, so a change to kMaxStreams needs a change here
  // too.
  EXPECT_THAT(refused.body, HasSubstr("48 streams open"));
  // Destroying the Response frees its place, so the next request gets 200 again.
  open.pop_back();  // a client leaves
  EXPECT_EQ(api_->Handle(Make("GET", "/api/stream")).status, 200);
}

TEST_F(ApiTest, ThePageIsServedFromInsideTheProgram) {
  const Response page = api_->Handle(Make("GET", "/"));
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.type, "text/html; charset=utf-8");
  EXPECT_THAT(page.body, HasSubstr("/assets/app.js"));
  EXPECT_THAT(page.body, Not(HasSubstr("https://"))) << "nothing is fetched from elsewhere";
  bool policy = false;
  for (const auto& [name, value] : page.headers) {
    // connect-src 'self' lets the page's scripts connect only to the origin that served it. The
    // other directives are not compared, so they can change without touching this test.
    policy = policy || (name == "Content-Security-Policy" &&
                        value.find("connect-src 'self'") != std::string::npos);
  }
  EXPECT_TRUE(policy);
  const Response chart = api_->Handle(Make("GET", "/assets/chart.min.js"));
  EXPECT_EQ(chart.status, 200);
  // Looks for the start of the library's banner, so the served file has to keep that comment; the
  // version after it is left open.
  EXPECT_THAT(chart.body, HasSubstr("Chart.js v"));
}

}  // namespace
}  // namespace meridan::serve
