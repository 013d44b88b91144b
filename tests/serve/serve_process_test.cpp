// meridan serve as a user runs it, over loopback: its URL and token, the bounds on what it takes,
// the event stream, many clients at once, the board directory's lock, and its stop.
#include <fcntl.h>
#include <httplib.h>
#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "tests/serve/serve_support.h"

namespace {

namespace fs = std::filesystem;
using serve_test::ReadFile;
using serve_test::RunTool;
using serve_test::Scratch;
using serve_test::ServerProcess;
using ::testing::HasSubstr;

// Drives the real meridan binary as a child process and checks it from outside, over HTTP and
// through exit codes, files and error text. Each test gets its own scratch directory; Start
// launches a server on a board directory inside it and returns once the first output line has
// given the URL, from which the port and token are cut. Client and Auth build requests from those
// two. A running server holds the board directory's lock, so a test stops it before a second
// meridan reads the saved state. The last test replays the curl examples of the API page and
// compares the answers loosely through Matches and Events.
class ServeProcessTest : public ::testing::Test {
 protected:
  // Scratch adds the process id to the test's name and empties what an earlier run left there, so
  // tests running in parallel processes never share a board.
  void SetUp() override {
    dir_ = Scratch(::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  // Runs after the test body has returned, and with it after the body's ServerProcess objects have
  // killed any server still running in this directory.
  void TearDown() override { fs::remove_all(dir_); }

  // Port 0 lets the system choose a free port; the real one comes from the printed URL. The
  // relative "board" resolves inside dir_ because the child changes to it first. The URL check is
  // not fatal, so a server that failed to start is still returned, with its error text in the
  // failure message.
  std::unique_ptr<ServerProcess> Start(std::vector<std::string> args = {}) {
    std::vector<std::string> all = {"serve", "--board", "board", "--port", "0"};
    all.insert(all.end(), args.begin(), args.end());
    auto server = std::make_unique<ServerProcess>(all, dir_);
    EXPECT_THAT(server->Url(),
                ::testing::MatchesRegex("http://127\\.0\\.0\\.1:[0-9]+/#token=[0-9a-f]{64}"))
        << server->Errors();
    return server;
  }
  static httplib::Client Client(const ServerProcess& server) {
    httplib::Client client("127.0.0.1", server.Port());
    // Allows up to 30 seconds of silence before a read fails, which leaves room on a loaded
    // machine.
    client.set_read_timeout(30, 0);
    return client;
  }
  // Needed for the writes and the firmware upload; the tests read the board, the items and the
  // stream without it.
  static httplib::Headers Auth(const ServerProcess& server) {
    return {{"Authorization", "Bearer " + server.Token()}};
  }
  // The value the board directory keeps for an item, as a later meridan reads it.
  uint32_t SavedValue(const std::string& id) {
    // This second process needs the board's lock, so call it only after the server has stopped.
    // The path is given in full because RunTool changes to a directory of its own. If the tool
    // prints no JSON, parse throws and the test fails.
    const auto run =
        RunTool(MERIDAN_TOOL, "--board " + (dir_ / "board").string() + " get " + id + " --json");
    return nlohmann::json::parse(run.out)["value"].get<uint32_t>();
  }

  fs::path dir_;
};

TEST_F(ServeProcessTest, TheTokenIsKeptInTheBoardDirectoryForItsOwnerOnly) {
  std::string first;
  {
    auto server = Start();
    first = server->Token();
    // The word struct is required here, since stat is also the name of the function called below.
    struct stat info {};
    ASSERT_EQ(stat((dir_ / "board" / "serve-token").c_str(), &info), 0);
    // The mask drops the file type bits, leaving 0600: read and write for the owner, nothing for
    // others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(ReadFile(dir_ / "board" / "serve-token"), first + "\n");
    // The first server has to be gone before the next Start, which opens the same board directory.
    EXPECT_EQ(server->Stop(SIGTERM), 0) << server->Errors();
  }
  {
    auto server = Start();
    EXPECT_EQ(server->Token(), first) << "a bookmark of the page keeps working";
    EXPECT_EQ(server->Stop(SIGTERM), 0);
  }
  // A token others could read is a token others may have: it is replaced.
  chmod((dir_ / "board" / "serve-token").c_str(), 0644);
  // The mode was changed while no server ran, so it is this start that has to notice it and write
  // a new token.
  auto server = Start();
  EXPECT_NE(server->Token(), first);
  struct stat info {};
  ASSERT_EQ(stat((dir_ / "board" / "serve-token").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // A profile file is no directory: the token lives only in the process.
  const auto answer = Client(*server).Get("/api/board");
  // A result is empty when the exchange itself failed, so it is tested before its status is read.
  // This request carried no token and is still answered with 200.
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
}

TEST_F(ServeProcessTest, RequestsAreBounded) {
  auto server = Start();
  auto client = Client(*server);
  // A JSON body beyond its bound, a capsule beyond its own.
  const auto big = client.Put("/api/items/0x03020019", Auth(*server), std::string(70000, ' '),
                              "application/json");
  // The request is authorized, so the refusal can only be about what was sent and not about who
  // sent it.
  ASSERT_TRUE(big);
  EXPECT_EQ(big->status, 413);
  // 0x1001000 + 0x10001 is 16,846,849 bytes, 65,537 more than the unauthorized upload further
  // down.
  const auto huge = client.Post("/api/firmware/check", Auth(*server),
                                std::string(0x1001000 + 0x10001, '\0'), "application/octet-stream");
  ASSERT_TRUE(huge);
  EXPECT_EQ(huge->status, 413);
  // A header line beyond 8 KB.
  const auto longHeader = client.Get("/api/board", {{"X-Long", std::string(9000, 'x')}});
  // Closing the connection and answering with an error both count as a refusal. The empty result
  // is tested first because it has no status to read.
  EXPECT_TRUE(!longHeader || longHeader->status >= 400);
  // An upload without the token is refused before its body is taken.
  const auto refused =
      client.Post("/api/firmware/check", std::string(0x1001000, '\0'), "application/octet-stream");
  // The client has to receive the answer although the server does not want the 16 MB it is
  // sending.
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 401);
  // And the server goes on.
  const auto after = client.Get("/api/board");
  ASSERT_TRUE(after);
  EXPECT_EQ(after->status, 200);
}

TEST_F(ServeProcessTest, TheStreamSendsEverySampleOnceInOrder) {
  auto server = Start({"--interval", "50"});
  auto client = Client(*server);
  // The samples=4 in the query ends the stream after four events, so Get returns with a complete
  // body instead of waiting on an open stream. The checks inside are EXPECT because ASSERT returns
  // without a value, which this lambda cannot do.
  auto samples = [&](const httplib::Headers& headers) {
    std::string text;
    const auto answer = client.Get("/api/stream?samples=4", headers);
    EXPECT_TRUE(answer);
    EXPECT_EQ(answer->get_header_value("Content-Type"), "text/event-stream");
    std::vector<std::pair<uint64_t, nlohmann::json>> events;
    // Takes only whole frames: an id line, one data line and the blank line that ends them. The
    // iterator keeps a pointer to the expression, so it must outlive the loop.
    static const std::regex kEvent("id: ([0-9]+)\ndata: ([^\n]*)\n\n");
    for (std::sregex_iterator it(answer->body.begin(), answer->body.end(), kEvent), end; it != end;
         ++it) {
      events.emplace_back(std::stoull((*it)[1]), nlohmann::json::parse((*it)[2].str()));
    }
    return events;
  };
  const auto first = samples({});
  ASSERT_EQ(first.size(), 4u);
  for (size_t i = 1; i < first.size(); ++i) {
    EXPECT_EQ(first[i].first, first[i - 1].first + 1);
    // The subtraction is done in 32 unsigned bits, so it would still give 50 if the board clock
    // wrapped between two samples.
    EXPECT_EQ(first[i].second["t_ms"].get<uint32_t>() - first[i - 1].second["t_ms"].get<uint32_t>(),
              50u)
        << "one sample per interval of board time";
  }
  // A client that comes back names the last sample it saw and misses none.
  const auto resumed = samples({{"Last-Event-ID", std::to_string(first.back().first)}});
  // If the first call ended with id 10, the header says 10 and this answer must begin with 11,
  // even though time has passed between the two requests.
  ASSERT_EQ(resumed.size(), 4u);
  EXPECT_EQ(resumed.front().first, first.back().first + 1);
}

TEST_F(ServeProcessTest, ManyStreamingAndWritingClientsLoseNothing) {
  auto server = Start({"--interval", "20"});
  // Switches kept in the firmware's variables, one for each writer.
  const std::vector<std::string> items = {"0x04070010", "0x04070070", "0x04070060", "0x04070050",
                                          "0x04070040", "0x0B070060", "0x0B070061", "0x0B070062"};
  constexpr int kWrites = 15;  // 1, 0, 1, ...: the last is 1
  constexpr size_t kStreams = 32;
  constexpr int kSamples = 40;
  // Gives the number of readings a whole sample must have; it is taken before the threads start
  // and only read by them.
  const auto readings = Client(*server).Get("/api/readings");
  ASSERT_TRUE(readings);
  const size_t perSample = nlohmann::json::parse(readings->body).size();
  std::atomic<int> answered{0};
  std::atomic<int> streamFailures{0};
  // The threads refer to locals of this function, so nothing between here and the joins may return
  // early; an ASSERT there would destroy running threads and end the process.
  std::vector<std::thread> threads;
  for (size_t s = 0; s < kStreams; ++s) {
    threads.emplace_back([&] {
      auto client = Client(*server);
      const auto answer = client.Get("/api/stream?samples=" + std::to_string(kSamples));
      if (!answer || answer->status != 200) {
        ++streamFailures;
        return;
      }
      static const std::regex kEvent("id: ([0-9]+)\ndata: ([^\n]*)\n\n");
      // Zero means no event has been seen yet, so the first one may have any id and only later
      // ones must follow on.
      uint64_t last = 0;
      int seen = 0;
      for (std::sregex_iterator it(answer->body.begin(), answer->body.end(), kEvent), end;
           it != end; ++it) {
        const uint64_t id = std::stoull((*it)[1]);
        // With exceptions turned off, a torn sample comes back as discarded; a parse error thrown
        // out of a thread would end the whole test program. The check below therefore asks
        // is_discarded before it looks inside.
        const auto sample = nlohmann::json::parse((*it)[2].str(), nullptr, false);
        // Consecutive, whole samples: nothing dropped, nothing torn.
        if ((last != 0 && id != last + 1) || sample.is_discarded() ||
            sample["readings"].size() != perSample) {
          ++streamFailures;
        }
        last = id;
        ++seen;
      }
      // The expression skips frames it cannot match, so a damaged or missing one at the end shows
      // up only in this count.
      if (seen != kSamples) {
        ++streamFailures;
      }
    });
  }
  for (const std::string& id : items) {
    threads.emplace_back([&, id] {
      auto client = Client(*server);
      for (int i = 0; i < kWrites; ++i) {
        // The value is 1 for i = 0, 0 for i = 1, and 1 again for i = 14, the last write.
        const std::string body =
            "{\"value\": " + std::to_string((i + 1) % 2) + ", \"operation\": 1}";
        const auto answer = client.Put("/api/items/" + id, Auth(*server), body, "application/json");
        // Failed writes are not reported here; they leave the total short of 8 * 15 = 120, which
        // is checked after the joins.
        if (answer && answer->status == 200) {
          ++answered;
        }
        // A reader between the writes sees one of the values written, whole.
        const auto read = client.Get("/api/items/" + id);
        if (read && read->status == 200) {
          const auto value = nlohmann::json::parse(read->body)["value"];
          EXPECT_TRUE(value == 0 || value == 1) << id << " " << read->body;
        }
      }
    });
  }
  for (auto& t : threads) {
    t.join();
  }
  EXPECT_EQ(streamFailures.load(), 0);
  EXPECT_EQ(answered.load(), static_cast<int>(items.size()) * kWrites);
  // Fatal, because SavedValue would otherwise have to wait for the lock of a server that is still
  // running.
  ASSERT_EQ(server->Stop(SIGTERM), 0) << server->Errors();
  for (const std::string& id : items) {
    EXPECT_EQ(SavedValue(id), 1u) << id << ": every answered write is in the board directory";
  }
}

TEST_F(ServeProcessTest, AnotherMeridanWaitsForTheServersLock) {
  auto server = Start();
  // The third argument is put before the command in the shell line, so the variable is set for
  // this one run only.
  const auto impatient = RunTool(MERIDAN_TOOL, "--board " + (dir_ / "board").string() + " list",
                                 "VBOARD_LOCK_WAIT_MS=100");
  EXPECT_EQ(impatient.exitCode, 1);
  // The pid of the fork is also that of meridan, because execv replaces the program and keeps the
  // process.
  EXPECT_THAT(impatient.err, HasSubstr("is in use by pid " + std::to_string(server->Pid())));
  EXPECT_THAT(impatient.err, HasSubstr("(meridan serve); gave up after 100 ms"));

  // A patient one goes ahead once the server has stopped.
  std::atomic<int> patientCode{-1};
  // RunTool uses one directory for the whole process and clears it on each call, so no other
  // RunTool may run until this thread is joined.
  std::thread patient([&] {
    patientCode =
        RunTool(MERIDAN_TOOL, "--board " + (dir_ / "board").string() + " get 0x0B070061 --json",
                "VBOARD_LOCK_WAIT_MS=20000")
            .exitCode;
  });
  // Long enough for a run that ignored the lock to finish and be noticed.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(patientCode.load(), -1) << "it waits while the server runs";
  // Must come before the join, since the thread ends only when the lock is released or its 20
  // seconds are over.
  EXPECT_EQ(server->Stop(SIGTERM), 0);
  patient.join();
  EXPECT_EQ(patientCode.load(), 0);
}

TEST_F(ServeProcessTest, ASignalStopsItAfterTheBoardIsSaved) {
  // Both rounds use the same board directory. The first saves 1 and the second must replace it
  // with 0, so neither a default nor the earlier value can pass for the new one.
  for (const int signal : {SIGINT, SIGTERM}) {
    auto server = Start();
    auto client = Client(*server);
    const std::string value = signal == SIGINT ? "1" : "0";
    const auto answer =
        client.Put("/api/items/0x0B070061", Auth(*server),
                   "{\"value\": " + value + ", \"operation\": 1}", "application/json");
    // These fatal checks come before the streaming thread exists, as returning with it unjoined
    // would end the process.
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->status, 200) << answer->body;
    // A client streaming at the stop does not hold it up.
    std::thread streaming([&] { Client(*server).Get("/api/stream"); });
    // Gives the stream time to open, so that the signal arrives while it is being served.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(server->Stop(signal), 0) << server->Errors();
    // The stream was asked for without a sample count, so this returns because the server has
    // gone.
    streaming.join();
    // Each start truncates the error file, so the second round cannot find the first round's
    // message.
    EXPECT_THAT(server->Errors(),
                HasSubstr(signal == SIGINT ? "stopping (SIGINT)" : "stopping (SIGTERM)"));
    EXPECT_EQ(SavedValue("0x0B070061"), static_cast<uint32_t>(std::stoul(value)));
  }
}

TEST_F(ServeProcessTest, BadCommandLinesAreRefusedInOneLine) {
  struct Case {
    const char* args;
    int code;
    const char* says;
  } cases[] = {
      {"serve --interval 0", 2, "--interval"},
      {"serve --port 70000", 2, "--port"},
      {"serve --listen 203.0.113.7 --port 0", 1, "cannot listen on 203.0.113.7"},
      {"serve --board missing.json", 1, "no such board profile"},
  };
  // RunTool waits for the exit, so a command line accepted by mistake would hang here. The listen
  // address belongs to a range reserved for documentation, which no interface should own, and
  // missing.json is looked for in a new, empty directory.
  for (const Case& c : cases) {
    const auto run = RunTool(MERIDAN_TOOL, c.args);
    EXPECT_EQ(run.exitCode, c.code) << c.args << ": " << run.err;
    EXPECT_THAT(run.err, HasSubstr(c.says)) << c.args;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << c.args << ": " << run.err;
  }
}

}  // namespace

namespace {

// An answer as docs/api.md shows it: the status, and what the body holds (a JSON value whose
// "..." stands for anything, or server-sent events).
struct DocExample {
  std::string command;
  int status = 0;
  std::string body;
  // Selects how the body is compared: as a list of events when true, as one JSON value otherwise.
  bool events = false;
};

std::vector<DocExample> DocExamples(const std::string& text) {
  std::vector<DocExample> examples;
  std::istringstream in(text);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line);
  }
  // Adding to i instead of subtracting from the size keeps a short page from wrapping the unsigned
  // limit.
  for (size_t i = 0; i + 2 < lines.size(); ++i) {
    // Only a curl command on a single line counts, because the closing fence must follow it
    // directly. Blocks without an http block after them are passed over too.
    if (lines[i] != "```sh" || lines[i + 1].rfind("curl ", 0) != 0 || lines[i + 2] != "```") {
      continue;
    }
    size_t j = i + 3;
    while (j < lines.size() && lines[j].empty()) {
      ++j;
    }
    if (j >= lines.size() || lines[j] != "```http") {
      continue;
    }
    DocExample example;
    example.command = lines[i + 1];
    // In "HTTP/1.1 200 OK" the status starts at position 9, after the version and a space. The
    // line after the http fence must therefore be the status line.
    example.status = std::stoi(lines[j + 1].substr(9, 3));
    size_t k = j + 2;
    for (; k < lines.size() && !lines[k].empty(); ++k) {
      example.events = example.events || lines[k] == "Content-Type: text/event-stream";
    }
    // The first step moves past the blank line between the head and the body.
    for (++k; k < lines.size() && lines[k] != "```"; ++k) {
      example.body += lines[k] + "\n";
    }
    examples.push_back(example);
  }
  return examples;
}

// `expected` holds for `actual`: "..." for any value, an object's fields among the actual's, each
// of a list's entries matched by one of the actual's in order.
bool Matches(const nlohmann::json& expected, const nlohmann::json& actual) {
  if (expected == "...") {
    return true;
  }
  if (expected.is_object()) {
    if (!actual.is_object()) {
      return false;
    }
    // Fields that only the actual object has are ignored, so the page may show part of an answer.
    // The key is looked up before it is indexed, since a constant object cannot be asked for a
    // missing one.
    for (const auto& [key, value] : expected.items()) {
      if (!actual.contains(key) || !Matches(value, actual[key])) {
        return false;
      }
    }
    return true;
  }
  if (expected.is_array()) {
    if (!actual.is_array()) {
      return false;
    }
    // Moves forward only. Expected [1, 3] holds for [1, 2, 3], as the 2 is skipped; [3, 1] does
    // not, because nothing is left after the 3.
    size_t at = 0;
    for (const auto& e : expected) {
      while (at < actual.size() && !Matches(e, actual[at])) {
        ++at;
      }
      // Stepping past the match keeps one actual entry from serving twice, so [1, 1] does not hold
      // for [1].
      if (at++ >= actual.size()) {
        return false;
      }
    }
    return true;
  }
  return expected == actual;
}

// The events of a text/event-stream body: (name, data) in order.
std::vector<std::pair<std::string, std::string>> Events(const std::string& body) {
  std::vector<std::pair<std::string, std::string>> events;
  // Server-sent events without an event line are called "message", so the name goes back to this
  // after each event.
  std::string name = "message";
  std::string data;
  std::istringstream in(body);
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') {
      line.pop_back();
    }
    if (line.rfind("event: ", 0) == 0) {
      name = line.substr(7);
    } else if (line.rfind("data: ", 0) == 0) {
      data = line.substr(6);
    } else if (line.empty() && !data.empty()) {
      events.emplace_back(name, data);
      name = "message";
      data.clear();
    }
  }
  return events;
}

TEST_F(ServeProcessTest, TheApiDocumentsItself) {
  const serve_test::ScratchCapsule capsule;
  // The documented commands run inside dir_, so one that uploads board.cap by its bare name finds
  // this copy.
  fs::copy_file(capsule.Path(), dir_ / "board.cap");
  auto server = Start();
  const auto examples = DocExamples(ReadFile(API_DOC));
  // Guards against a change in the page's layout that would leave DocExamples with little or
  // nothing and let the loop pass unnoticed.
  ASSERT_GE(examples.size(), 10u);
  for (const DocExample& example : examples) {
    SCOPED_TRACE(example.command);
    // The command as the page shows it, on this server's port, with the answer's head.
    std::string command = std::regex_replace(example.command, std::regex("127\\.0\\.0\\.1:8750"),
                                             "127.0.0.1:" + std::to_string(server->Port()));
    // substr(4) cuts off "curl" and keeps the space after it, so "curl -s URL" becomes "curl -i -s
    // URL". The shell fills in TOKEN from the export.
    command = "cd " + dir_.string() + " && export TOKEN=" + server->Token() + " && curl -i" +
              command.substr(4) + " >answer.txt";
    // Curl exits with 0 for an error status too unless told otherwise, so documented refusals get
    // through here and are judged by their status below.
    ASSERT_EQ(std::system(command.c_str()), 0);
    std::string answer = ReadFile(dir_ / "answer.txt");
    // The upload's interim answer comes first.
    if (answer.rfind("HTTP/1.1 100", 0) == 0) {
      answer = answer.substr(answer.find("\r\n\r\n") + 4);
    }
    const size_t headEnd = answer.find("\r\n\r\n");
    ASSERT_NE(headEnd, std::string::npos) << answer;
    EXPECT_EQ(std::stoi(answer.substr(9, 3)), example.status) << answer.substr(0, 600);
    const std::string body = answer.substr(headEnd + 4);
    if (example.events) {
      const auto expected = Events(example.body);
      const auto actual = Events(body);
      // Kept across the expected events, so they must appear in the documented order while other
      // events may lie between them.
      size_t at = 0;
      for (const auto& [name, data] : expected) {
        while (at < actual.size() &&
               !(actual[at].first == name &&
                 Matches(nlohmann::json::parse(data), nlohmann::json::parse(actual[at].second)))) {
          ++at;
        }
        EXPECT_LT(at++, actual.size()) << "no event " << name << " " << data << " in\n"
                                       << body.substr(0, 2000);
      }
    } else {
      const auto actual = nlohmann::json::parse(body, nullptr, false);
      ASSERT_FALSE(actual.is_discarded()) << body.substr(0, 600);
      EXPECT_TRUE(Matches(nlohmann::json::parse(example.body), actual))
          << "documented:\n"
          << example.body << "answered:\n"
          << body.substr(0, 3000);
    }
  }
}

}  // namespace
