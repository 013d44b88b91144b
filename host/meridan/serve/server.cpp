// The HTTP side of meridan serve: cpp-httplib carries every request to the Api and its
// answers back, a sampler thread takes one readings sample per interval, and SIGINT or SIGTERM
// stop the server, after which the board is saved and released.
#include <fcntl.h>
#include <httplib.h>
#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <atomic>
#include <cctype>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "host/meridan/serve/api.h"
#include "host/meridan/serve/board_host.h"
#include "host/meridan/serve/page.h"
#include "host/meridan/serve/sample_feed.h"
#include "host/meridan/serve/serve.h"

namespace meridan {

namespace {

using serve::Api;
using serve::Json;
using tools::UsageError;

constexpr uint32_t kMaxIntervalMs = 3600000;
constexpr size_t kKeptSamples = 600;
// Every stream holds a thread for its life; the rest serve the other requests.
constexpr size_t kThreads = serve::kMaxStreams + 16;
constexpr const char* kTokenFile = "serve-token";

// The token a board directory keeps, when it is one only its owner can read; otherwise a new
// one, written there with mode 0600 (replacing the file whole).
std::string BoardToken(const std::filesystem::path& directory) {
  const std::filesystem::path file = directory / kTokenFile;
  struct stat info {};
  if (stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & 077) == 0 &&
      info.st_uid == geteuid()) {
    std::ifstream in(file);
    std::string token;
    std::getline(in, token);
    const bool hex = std::all_of(token.begin(), token.end(),
                                 [](unsigned char c) { return std::isxdigit(c) != 0; });
    if (token.size() == 64 && hex) {
      return token;
    }
  }
  std::string token = serve::NewToken();
  const std::filesystem::path temporary = directory / (std::string(kTokenFile) + ".tmp-serve");
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  const std::string line = token + "\n";
  const bool written = fd >= 0 && fchmod(fd, 0600) == 0 &&
                       write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
                       fsync(fd) == 0;
  if (fd >= 0) {
    close(fd);
  }
  if (!written || rename(temporary.c_str(), file.c_str()) != 0) {
    unlink(temporary.c_str());
    throw UsageError("cannot write the token file \"" + file.string() + "\"");
  }
  return token;
}

serve::Request RequestOf(const httplib::Request& req, bool withBody) {
  serve::Request r;
  r.method = req.method;
  r.path = req.path;
  for (const auto& [name, value] : req.params) {
    r.query.emplace(name, value);
  }
  for (const auto& [name, value] : req.headers) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // A header given twice counts as given once, as it was first given.
    r.headers.emplace(std::move(lower), value);
  }
  if (withBody) {
    r.body = req.body;
  }
  // httplib's own bookkeeping headers are not the client's.
  r.headers.erase("remote_addr");
  r.headers.erase("remote_port");
  r.headers.erase("local_addr");
  r.headers.erase("local_port");
  return r;
}

class ChunkSink : public serve::EventSink {
 public:
  explicit ChunkSink(httplib::DataSink& sink) : sink_(sink) {}
  bool Send(const std::string& event, const std::string& data,
            std::optional<uint64_t> id) override {
    std::string text;
    if (id) {
      text += "id: " + std::to_string(*id) + "\n";
    }
    if (!event.empty()) {
      text += "event: " + event + "\n";
    }
    text += "data: " + data + "\n\n";
    return sink_.is_writable() && sink_.write(text.data(), text.size());
  }

 private:
  httplib::DataSink& sink_;
};

void Answer(const serve::Response& answer, httplib::Response& res) {
  res.status = answer.status;
  for (const auto& [name, value] : answer.headers) {
    res.set_header(name, value);
  }
  if (answer.stream) {
    auto stream = answer.stream;
    res.set_chunked_content_provider(answer.type, [stream](size_t, httplib::DataSink& sink) {
      ChunkSink events(sink);
      stream(events);
      sink.done();
      return true;
    });
  } else {
    res.set_content(answer.body, answer.type);
  }
}

std::string UrlHost(const std::string& listen) {
  return listen.find(':') != std::string::npos ? "[" + listen + "]" : listen;
}

}  // namespace

CLI::App* AddServeCommand(CLI::App& app, ServeArgs& args) {
  CLI::App* cmd = app.add_subcommand(
      "serve", "The board live in a browser and a REST API (prints the page's URL first)");
  cmd->add_option("--port", args.port, "TCP port (8750; 0 picks a free one)");
  cmd->add_option("--listen", args.listen,
                  "Address to listen on (127.0.0.1; another makes the board reachable from "
                  "other machines)");
  cmd->add_option("--interval", args.intervalMs,
                  "Milliseconds between readings samples, of board time and of real time (1000)")
      ->check(CLI::Range(uint32_t{1}, kMaxIntervalMs));
  return cmd;
}

int RunServe(const tools::BoardOptions& options, const ServeArgs& args) {
  // Signals are taken by one thread that waits for them; every thread started from here
  // inherits the mask.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  signal(SIGPIPE, SIG_IGN);
  // Each of the many connection threads would get a heap arena of its own, and the process
  // would keep growing by arenas as connections move between threads; two are plenty for one
  // board served one call at a time.
  mallopt(M_ARENA_MAX, 2);

  serve::BoardHost host;
  host.Open(options, "meridan serve");
  serve::ApiConfig config;
  config.listen = args.listen;
  config.intervalMs = args.intervalMs;
  config.token = host.Directory() ? BoardToken(*host.Directory()) : serve::NewToken();

  httplib::Server server;
  server.new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
  server.set_payload_max_length(serve::kMaxCapsuleBody);
  server.set_read_timeout(10, 0);
  server.set_write_timeout(10, 0);
  server.set_keep_alive_max_count(1000);
  // An answer is its head and its body in two writes: without this each waits for the
  // client's delayed acknowledgement.
  server.set_tcp_nodelay(true);
  int port = args.port;
  if (port == 0) {
    port = server.bind_to_any_port(args.listen);
  } else if (!server.bind_to_port(args.listen, port)) {
    port = -1;
  }
  if (port <= 0) {
    host.Close();
    throw UsageError("cannot listen on " + UrlHost(args.listen) + ":" + std::to_string(args.port) +
                     " (in use, or not an address of this machine)");
  }
  config.port = static_cast<uint16_t>(port);

  serve::SampleFeed feed(kKeptSamples);
  Api api(host, feed, config, serve::PageFiles());
  // An upload is refused before its body is read when its head already refuses it.
  server.set_expect_100_continue_handler(
      [&api](const httplib::Request& req, httplib::Response& res) {
        if (const auto refused = api.Admit(RequestOf(req, false))) {
          serve::Response answer = *refused;
          Api::Secure(answer);
          Answer(answer, res);
          return answer.status;
        }
        return 100;
      });
  const auto handler = [&api](const httplib::Request& req, httplib::Response& res) {
    Answer(api.Handle(RequestOf(req, true)), res);
  };
  for (const char* pattern : {".*"}) {
    server.Get(pattern, handler);
    server.Put(pattern, handler);
    server.Post(pattern, handler);
    server.Delete(pattern, handler);
    server.Patch(pattern, handler);
    server.Options(pattern, handler);
  }

  std::cout << "http://" << UrlHost(args.listen) << ":" << port << "/#token=" << config.token
            << std::endl;
  std::cerr << "meridan: serving "
            << (options.board.empty() ? "the built-in default board" : "\"" + options.board + "\"")
            << "; Ctrl-C stops" << std::endl;

  std::atomic<bool> stopping{false};
  std::atomic<bool> listenEnded{false};
  std::mutex sleepMutex;
  std::condition_variable sleepWake;
  std::thread sampler([&] {
    while (!stopping) {
      feed.Publish(host.Sample(args.intervalMs).dump());
      std::unique_lock lock(sleepMutex);
      sleepWake.wait_for(lock, std::chrono::milliseconds(args.intervalMs),
                         [&] { return stopping.load(); });
    }
  });
  std::thread signals([&] {
    int received = 0;
    sigwait(&stopSignals, &received);
    if (!listenEnded) {
      std::cerr << "meridan: stopping (" << (received == SIGINT ? "SIGINT" : "SIGTERM") << ")"
                << std::endl;
    }
    stopping = true;
    feed.Stop();
    sleepWake.notify_all();
    // A signal that comes before the server listens stops it as soon as it does.
    while (!server.is_running() && !listenEnded) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    server.stop();
  });

  server.listen_after_bind();
  listenEnded = true;
  // Stopped by a signal, or the listening socket failed: either way the threads end here.
  const bool failed = !stopping;
  if (failed) {
    std::cerr << "meridan: the server stopped listening" << std::endl;
    // The signal thread is the one that takes the process's stop signals: it is woken by one.
    kill(getpid(), SIGTERM);
  }
  signals.join();
  sampler.join();
  if (const auto notSaved = host.Close()) {
    std::cerr << "meridan: the board's state was not saved: " << *notSaved << "\n";
    return tools::kExitNotSaved;
  }
  if (failed) {
    return tools::kExitUsage;
  }
  return 0;
}

}  // namespace meridan
