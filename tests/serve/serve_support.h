// What the server's tests share: running a tool, a capsule the default board accepts, and a
// `meridan serve` process with its URL and token.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/host/tool_run.h"

namespace serve_test {

using tool_run::ReadFile;
using tool_run::ToolRun;

inline std::filesystem::path Scratch(const std::string& name) {
  const auto path =
      std::filesystem::temp_directory_path() / ("serve_" + name + "_" + std::to_string(::getpid()));
  std::filesystem::remove_all(path);
  std::filesystem::create_directories(path);
  return path;
}

// `args` as a shell reads them.
inline ToolRun RunTool(const std::string& tool, const std::string& args,
                       const std::string& env = "") {
  const auto dir = Scratch("run");
  const std::string command =
      "cd " + dir.string() + " && " + env + " " + tool + " " + args + " >out 2>err </dev/null";
  const int status = std::system(command.c_str());
  ToolRun run{WEXITSTATUS(status), ReadFile(dir / "out"), ReadFile(dir / "err")};
  std::filesystem::remove_all(dir);
  return run;
}

// A capsule of the default board's own firmware, made as a user makes one: the flash of a board
// whose firmware allows a read-back, wrapped by orveflash.
class ScratchCapsule {
 public:
  ScratchCapsule() : dir_(Scratch("capsule")) {
    std::filesystem::create_directories(dir_ / "seed");
    std::ofstream(dir_ / "seed" / "board.json")
        << R"({"firmware": {"secure_flash": false, "flash": {"boot_block": "0xFF4000"}}})";
    const std::string tool = ORVEFLASH_TOOL;
    const std::string in = "cd " + dir_.string() + " && ";
    if (std::system((in + tool + " --board seed backup seed.bin >/dev/null").c_str()) != 0 ||
        std::system((in + tool + " capsule seed.bin board.cap").c_str()) != 0) {
      std::abort();
    }
    std::filesystem::remove(dir_ / "seed.bin");
  }
  ~ScratchCapsule() { std::filesystem::remove_all(dir_); }
  ScratchCapsule(const ScratchCapsule&) = delete;
  ScratchCapsule& operator=(const ScratchCapsule&) = delete;
  std::filesystem::path Path() const { return dir_ / "board.cap"; }

 private:
  std::filesystem::path dir_;
};

// `meridan serve` on a board, started as a user starts it; its first line gives the URL.
class ServerProcess {
 public:
  explicit ServerProcess(std::vector<std::string> args, const std::filesystem::path& dir) {
    int out[2];
    if (pipe(out) != 0) {
      std::abort();
    }
    const auto err = dir / "server.err";
    pid_ = fork();
    if (pid_ == 0) {
      dup2(out[1], 1);
      const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(e, 2);
      close(out[0]);
      if (chdir(dir.c_str()) != 0) {
        _exit(127);
      }
      args.insert(args.begin(), MERIDAN_TOOL);
      std::vector<char*> argv;
      for (std::string& a : args) {
        argv.push_back(a.data());
      }
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(out[1]);
    errFile_ = err;
    FILE* in = fdopen(out[0], "r");
    char line[512] = {};
    if (in != nullptr && std::fgets(line, sizeof line, in) != nullptr) {
      url_ = line;
      while (!url_.empty() && (url_.back() == '\n' || url_.back() == '\r')) {
        url_.pop_back();
      }
    }
    stdout_ = in;
    const size_t colon = url_.rfind(':');
    const size_t slash = url_.find('/', colon);
    if (colon != std::string::npos && slash != std::string::npos) {
      port_ = std::stoi(url_.substr(colon + 1, slash - colon - 1));
    }
    const size_t token = url_.find("#token=");
    if (token != std::string::npos) {
      token_ = url_.substr(token + 7);
    }
  }
  ~ServerProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (stdout_ != nullptr) {
      fclose(stdout_);
    }
  }
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  const std::string& Url() const { return url_; }
  int Port() const { return port_; }
  const std::string& Token() const { return token_; }
  pid_t Pid() const { return pid_; }
  std::string Errors() const { return ReadFile(errFile_); }
  // Sends the signal; the exit code (-1 when it did not exit within the bound).
  int Stop(int signal) {
    kill(pid_, signal);
    for (int i = 0; i < 3000; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }

 private:
  pid_t pid_ = -1;
  FILE* stdout_ = nullptr;
  std::filesystem::path errFile_;
  std::string url_;
  std::string token_;
  int port_ = 0;
};

}  // namespace serve_test
