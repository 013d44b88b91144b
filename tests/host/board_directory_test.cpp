// The tools on board directories as people use them: several at once, killed halfway, on
// folders they cannot write, with broken profiles and stores, with mistyped commands.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/host/tool_run.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;

using tool_run::ReadFile;
using tool_run::ToolRun;

// The stream is a temporary that is flushed and closed at the end of the statement, so a tool
// started on the next line sees the whole text. An existing file is overwritten, and the parent
// folder must already exist because none is made here.
void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Counts newline characters, not pieces of text: "a\nb\n" gives 2 and "a" without a newline gives
// 0. A test that expects 1 therefore also demands that the message ends its line.
size_t Lines(const std::string& text) {
  size_t n = 0;
  for (char c : text) {
    n += c == '\n' ? 1 : 0;
  }
  return n;
}

// Fields of the overclocking variable that hidden items write one byte each (item id, byte
// offset in VARSTORE_OCMR_SETTINGS_NAME).
struct Field {
  const char* id;
  int offset;
};
// The offsets are all different, 54 to 61 and 72 to 79, so each item owns one byte of the same
// variable. SetsAtOnceAreAllKept depends on this: two items sharing a byte would overwrite each
// other even with correct locking.
constexpr Field kFields[] = {
    {"0x03FF0002", 54}, {"0x03FF0003", 55}, {"0x03FF0004", 56}, {"0x03FF0005", 57},
    {"0x03FF0006", 58}, {"0x03FF0007", 59}, {"0x03FF0008", 60}, {"0x03FF0009", 61},
    {"0x03FF0012", 72}, {"0x03FF0013", 73}, {"0x03FF0014", 74}, {"0x03FF0015", 75},
    {"0x03FF0016", 76}, {"0x03FF0017", 77}, {"0x03FF0018", 78}, {"0x03FF0019", 79},
};

// A tool started with a pipe on its standard input, as a person at a terminal drives it
// (signals at their defaults, Ctrl-C is SIGINT).
class ShellProcess {
 public:
  // The arguments are taken by value because execv wants writable char pointers, which the child
  // takes from its own copy. The first one must be a path to the program, since execv does not
  // search PATH.
  ShellProcess(const fs::path& folder, std::vector<std::string> args)
      : output_(folder / "process.out") {
    int fds[2];
    // Close-on-exec keeps the write end out of programs that the test starts later through
    // std::system. A background set that waits for this shell would otherwise hold the pipe open,
    // and the shell would not see the end of its input when Finish closes it.
    if (pipe2(fds, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe";
      return;
    }
    pid_ = fork();
    if (pid_ == 0) {
      // The copies made by dup2 do not inherit close-on-exec, so descriptors 0, 1 and 2 survive
      // the execv below while the originals vanish.
      dup2(fds[0], 0);
      const int out = open(output_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      // Output and errors share one open file and so one write position; opening the file twice
      // would let them overwrite each other.
      dup2(out, 2);
      close(fds[1]);
      if (chdir(folder.c_str()) != 0) {
        // _exit skips the exit handlers and the flushing of buffers that the child copied from the
        // test process, which would otherwise print the test's pending output twice.
        _exit(127);
      }
      std::vector<char*> argv;
      for (std::string& a : args) {
        argv.push_back(a.data());
      }
      // execv finds the end of the argument list by this null pointer.
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      // Reached only if execv failed. The test then sees exit code 127 from Finish, the same
      // number a shell gives for a command it cannot find.
      _exit(127);
    }
    close(fds[0]);
    input_ = fds[1];
  }
  ~ShellProcess() {
    // Covers a test that left early through a failed ASSERT. Finish and Interrupt set pid_ to -1,
    // so a process that was already waited for is not signalled again. The test for a positive
    // number matters: kill with -1 goes to every process the user may signal.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      Finish();
    }
  }
  pid_t Pid() const { return pid_; }
  void Send(const std::string& text) {
    // ASSERT_EQ returns from Send only, not from the test that called it. The text needs its own
    // newline at the end to count as a command line.
    ASSERT_EQ(write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  std::string Output() const { return ReadFile(output_); }
  // Polls the output file up to 1000 times with 5 ms between, so it gives up after roughly five
  // seconds. It searches everything printed since the start, so waiting twice for the same word
  // returns at once the second time.
  bool WaitFor(const std::string& text) const {
    for (int i = 0; i < 1000; ++i) {
      if (Output().find(text) != std::string::npos) {
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // Ends the input; the exit code.
  int Finish() {
    if (input_ >= 0) {
      // The input has to be closed before waitpid: a shell reads until its input ends, and waiting
      // first would block both sides forever.
      close(input_);
    }
    input_ = -1;
    int status = 0;
    if (pid_ > 0) {
      waitpid(pid_, &status, 0);
    }
    pid_ = -1;
    // A process ended by a signal gives -1, which no real exit code can equal. If no process is
    // left to wait for, status is still 0 and so is the result.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Ctrl-C; the signal that ended the process.
  int Interrupt() {
    // Needs a process that is still running. The input stays open until the process is gone, so
    // that the signal ends it and not the end of its input. An ordinary exit returns 0, which lets
    // a test tell the two apart.
    kill(pid_, SIGINT);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
    if (input_ >= 0) {
      close(input_);
    }
    input_ = -1;
    return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  }

 private:
  fs::path output_;
  // -1 means no process, either because the start failed or because it was already waited for;
  // input_ uses -1 the same way for a closed pipe.
  pid_t pid_ = -1;
  int input_ = -1;
};

// Gives each test its own folder, dir_, in which all commands run. That is why the tests can use
// short relative names such as "board", and why the tools' messages contain those same relative
// paths.
class BoardDirectoryTest : public ::testing::Test {
 protected:
  BoardDirectoryTest() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    // Names of parameterized tests contain slashes, which would turn the folder name into nested
    // folders.
    for (char& c : name) {
      c = (c == '/') ? '_' : c;
    }
    dir_ = fs::temp_directory_path() /
           ("board_directory_test_" + std::to_string(getpid()) + "_" + name);
    // An earlier process with the same pid may have left this folder behind; a leftover board
    // directory would change what the first command does.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  ~BoardDirectoryTest() override {
    std::error_code ec;
    // MakeReadOnly takes away the write permission that an ordinary user needs to delete the
    // folder's contents, so it is given back first. The error code keeps a test without a board
    // directory from throwing inside the destructor.
    fs::permissions(dir_ / "board", fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(dir_, ec);
  }

  // Runs a shell command line in the test's folder.
  ToolRun Shell(const std::string& line, const std::string& input = "") {
    const fs::path in = dir_ / "stdin", out = dir_ / "stdout", err = dir_ / "stderr";
    // Standard input is always a file, empty by default, so a tool that reads it meets the end of
    // input and does not wait on the terminal.
    WriteFile(in, input);
    // The parentheses make the redirections cover the whole line, including several commands
    // joined by newlines or run in the background. The next call overwrites the same three files.
    const std::string command = "cd " + dir_.string() + " && ( " + line + " ) <" + in.string() +
                                " >" + out.string() + " 2>" + err.string();
    const int status = std::system(command.c_str());
    return ToolRun{WEXITSTATUS(status), ReadFile(out), ReadFile(err)};
  }
  ToolRun Meridan(const std::string& args, const std::string& input = "") {
    return Shell(std::string(MERIDAN_TOOL) + " " + args, input);
  }
  ToolRun Orveflash(const std::string& args) {
    return Shell(std::string(ORVEFLASH_TOOL) + " " + args);
  }

  // The byte of the overclocking variable at `offset`, as saved in the board directory.
  int SavedByte(int offset) {
    // Reads the file directly, without a tool in between, so it shows what is on disk. The bytes
    // are keyed by decimal offset, 54 being "54". An offset that is not stored reads as 0, so 0
    // also stands for never written. The variable itself must already be in the file.
    const auto store = nlohmann::json::parse(ReadFile(dir_ / "board" / "variables.json"));
    const auto& bytes = store["VARSTORE_OCMR_SETTINGS_NAME"]["bytes"];
    const std::string key = std::to_string(offset);
    return bytes.contains(key) ? bytes[key].get<int>() : 0;
  }

  // A 16 MB capsule of the default board's own flash.
  void MakeCapsule() {
    // The steps build on each other: the profile is needed for the backup, and the capsule is made
    // from the image the backup wrote. A profile file is used, so the test's "board" directory is
    // not created as a side effect.
    WriteFile(dir_ / "open.json", R"({"firmware": {"secure_flash": false}})");
    ASSERT_EQ(Orveflash("--board open.json backup image.bin").exitCode, 0);
    ASSERT_EQ(Orveflash("capsule image.bin capsule.cap").exitCode, 0);
  }

  // The command prefix that runs a tool without the right to write a read-only folder: as is
  // for an ordinary user, through setpriv for root (who writes anywhere). Empty when neither
  // works here.
  std::string Unprivileged() {
    if (geteuid() != 0) {
      // One blank, not an empty string: callers read an empty result as "cannot be done here" and
      // skip, while a blank in front of a command changes nothing.
      return " ";
    }
    if (std::system("command -v setpriv >/dev/null 2>&1") != 0) {
      return "";
    }
    std::error_code ec;
    // User 65534 must be able to enter the test folder, so every folder on the way up gets read
    // and search permission for others. For /tmp/x this visits /tmp/x and /tmp and stops before
    // the root. Folders that cannot be changed are passed over through the error code.
    for (fs::path p = dir_; p != p.root_path(); p = p.parent_path()) {
      fs::permissions(p, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add,
                      ec);
    }
    // The trailing blank is needed because callers append the tool's path directly.
    return "setpriv --reuid 65534 --regid 65534 --clear-groups ";
  }
  void MakeReadOnly(const fs::path& folder) {
    // The capital X adds search permission to folders without making plain files executable. Write
    // permission is removed from the folder alone, which is enough to stop files from being
    // created in it or renamed into place.
    std::system(("chmod -R a+rX " + folder.string() + " && chmod a-w " + folder.string()).c_str());
  }

  fs::path dir_;
};

// ---- what is written, and when ----

TEST_F(BoardDirectoryTest, CommandsThatChangeNothingWriteNothing) {
  // Makes sure that variables.json exists, so there is a file whose identity can be compared
  // before and after the reads.
  ASSERT_EQ(Meridan("--board board set 0x03FF0002 3 --internal").exitCode, 0);
  const fs::path store = dir_ / "board" / "variables.json";
  struct stat before {};
  ASSERT_EQ(stat(store.c_str(), &before), 0);
  for (const char* command : {"list", "get 0x00060001", "get 0x03FF0002 --internal", "trace"}) {
    const ToolRun run = Meridan(std::string("--board board ") + command);
    EXPECT_EQ(run.exitCode, 0) << command << ": " << run.err;
  }
  EXPECT_EQ(Orveflash("--board board info").exitCode, 0);
  EXPECT_EQ(Shell(std::string(VBOARD_TOOL) + " --board board summary").exitCode, 0);
  struct stat after {};
  ASSERT_EQ(stat(store.c_str(), &after), 0);
  // A save that renames a new file into place changes the inode, while one that rewrites the file
  // where it is keeps the inode but moves the modification time, hence both checks.
  EXPECT_EQ(after.st_ino, before.st_ino) << "variables.json was replaced by a read";
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_FALSE(fs::exists(dir_ / "board" / "flash.bin")) << "the flash never changed";
}

// A kill at each step of a save leaves the old content or the new one, and the board opens.
TEST_F(BoardDirectoryTest, AKillDuringASaveLeavesAWholeFile) {
  if (std::system("command -v strace >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no strace";
  }
  ASSERT_EQ(Meridan("--board board set 0x03FF0002 3 --internal").exitCode, 0);
  struct Case {
    const char* syscall;  // killed when it is made for the first time after the open
    int expected;         // the value saved afterwards
  };
  // All three kills come before the new file has taken the old one's place, so the value 3 from
  // the first set must survive each of them. The attempts write 10, 11 and 12, so a value that
  // slipped through would show which attempt wrote it.
  const Case cases[] = {{"write", 3}, {"fsync", 3}, {"rename", 3}};
  int value = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.syscall);
    // The first write of the process is the save's (the answer is printed after it).
    const ToolRun killed =
        Shell("strace -f -o /dev/null -e trace=" + std::string(c.syscall) +
              " -e inject=" + c.syscall + ":signal=KILL:when=1 " + MERIDAN_TOOL +
              " --board board set 0x03FF0002 " + std::to_string(value++) + " --internal");
    EXPECT_THAT(killed.out, Not(HasSubstr("DONE"))) << "answered before the save was done";
    // Opening the board again is part of the test: neither a leftover temporary file nor the dead
    // process's hold on the directory may get in the way.
    const ToolRun get = Meridan("--board board get 0x03FF0002 --internal --json");
    ASSERT_EQ(get.exitCode, 0) << get.err;
    EXPECT_EQ(nlohmann::json::parse(get.out)["value"], c.expected);
  }
  // Killed once the file is replaced: the new value is there.
  const ToolRun late =
      Shell("strace -f -o /dev/null -e trace=fsync -e inject=fsync:signal=KILL:when=2 " +
            std::string(MERIDAN_TOOL) + " --board board set 0x03FF0002 42 --internal");
  EXPECT_EQ(SavedByte(54), 42) << late.err;
  // A kill before the rename can leave a temporary file beside the store. The tools that opened
  // the directory afterwards must have cleared it away.
  for (const auto& entry : fs::directory_iterator(dir_ / "board")) {
    EXPECT_EQ(entry.path().filename().string().find(".tmp-"), std::string::npos)
        << entry.path() << " left after the next open";
  }
}

TEST_F(BoardDirectoryTest, SaveFailuresAreFailures) {
  const std::string as = Unprivileged();
  if (as.empty()) {
    GTEST_SKIP() << "no way to run without write access here";
  }
  MakeCapsule();
  // Everything the later steps need is written while the folder still allows it: the board
  // directory, the capsule and a first chip state.
  ASSERT_EQ(Meridan("--board board list").exitCode, 0);
  ASSERT_EQ(Meridan("--board board set --op 3 0x03020027 200").exitCode, 0);  // a chip's state
  MakeReadOnly(dir_ / "board");

  ToolRun set = Shell(as + MERIDAN_TOOL + " --board board set 0x03FF0002 5 --internal --json");
  EXPECT_EQ(set.exitCode, 4);
  // The command still prints its JSON answer on standard output when the save fails; the failure
  // shows in "saved", in the exit code and in a single line of errors.
  const auto answer = nlohmann::json::parse(set.out);
  EXPECT_EQ(answer["saved"], false);
  EXPECT_THAT(answer["save_error"].get<std::string>(), HasSubstr("board/variables.json"));
  EXPECT_THAT(set.err, HasSubstr("not saved: cannot save board/variables.json"));
  EXPECT_EQ(Lines(set.err), 1u) << set.err;

  // Reading a read-only board directory works.
  EXPECT_EQ(Shell(as + MERIDAN_TOOL + " --board board get 0x03FF0002 --internal").exitCode, 0);

  const ToolRun update = Shell(as + ORVEFLASH_TOOL + " --board board update capsule.cap --json");
  EXPECT_EQ(update.exitCode, 4);
  EXPECT_THAT(update.err, HasSubstr("not saved: cannot save board/flash.bin"));
  EXPECT_EQ(nlohmann::json::parse(update.out)["saved"], false);
  // A chip's state that cannot be kept is a failure too, and the answer says so.
  const ToolRun chip = Shell(as + MERIDAN_TOOL + " --board board set --op 3 0x03020027 220 --json");
  EXPECT_EQ(chip.exitCode, 4);
  EXPECT_THAT(chip.err, HasSubstr("not saved: cannot save board/chips.json"));
  EXPECT_EQ(nlohmann::json::parse(chip.out)["saved"], false);
  const ToolRun cycle = Shell(as + VBOARD_TOOL + " --board board power-cycle");
  EXPECT_EQ(cycle.exitCode, 4);
  EXPECT_EQ(cycle.out, "") << "answered though the power cycle was not saved";
  EXPECT_THAT(cycle.err, HasSubstr("not saved: cannot save board/chips.json"));
}

// ---- the chips' state ----

// A powered board keeps what its chips hold across any number of plug-in loads; a board
// directory keeps it across runs, until the power is cut. The firmware's variables outlive a
// power cycle.
TEST_F(BoardDirectoryTest, ChipsKeepTheirStateAcrossRunsUntilAPowerCycle) {
  struct Case {
    const char* id;
    const char* value;
    int powerOn;  // what a fresh board answers
  };
  // Each value set differs from the power-on value, for example 220 against 120, so a kept state
  // cannot be mistaken for a fresh one.
  const Case cases[] = {
      {"0x03020027", "220", 120},  // the regulator's core VID
      {"0x0B060081", "100", 253},  // the package power limit
      {"0x030600FD", "5", 39},     // the cache ratio: the mailbox's domain and MSR 0x620
      {"0x03060F0A", "3", 0},      // the AVX offset, in the mailbox
  };
  // Each call starts a new process, so a value that comes back was kept on disk. EXPECT_EQ is used
  // because the ASSERT macros work only in functions that return nothing.
  auto value = [this](const std::string& board, const char* id) {
    const ToolRun get = Meridan("--board " + board + " get " + id + " --json");
    EXPECT_EQ(get.exitCode, 0) << get.err;
    return nlohmann::json::parse(get.out)["value"].get<int>();
  };
  WriteFile(dir_ / "profile.json", "{}");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    const std::string set = std::string(" set --op 3 ") + c.id + " " + c.value;
    ASSERT_EQ(Meridan("--board board" + set).exitCode, 0);
    EXPECT_EQ(value("board", c.id), std::stoi(c.value)) << "the next run sees the chip's state";
    ASSERT_EQ(Meridan("--board profile.json" + set).exitCode, 0);
    EXPECT_EQ(value("profile.json", c.id), c.powerOn) << "a profile file powers on fresh";
  }
  // Set before the power cycle and checked after it, as the counterpart to the chips: this byte
  // must stay while their values go back.
  ASSERT_EQ(Meridan("--board board set 0x03FF0002 9 --internal").exitCode, 0);
  const ToolRun summary = Shell(std::string(VBOARD_TOOL) + " --board board summary");
  EXPECT_THAT(summary.out, HasSubstr("chip state: kept in the board directory (chips.json): "
                                     "processor, msr, regulator, package_power;"));

  const ToolRun cycle = Shell(std::string(VBOARD_TOOL) + " --board board power-cycle");
  EXPECT_EQ(cycle.exitCode, 0) << cycle.err;
  // The newline in the expected text makes sure that nothing follows on that line, such as a list
  // of chips still kept.
  EXPECT_THAT(Shell(std::string(VBOARD_TOOL) + " --board board summary").out,
              HasSubstr("chip state: power-on values\n"));
  for (const Case& c : cases) {
    EXPECT_EQ(value("board", c.id), c.powerOn) << c.id << " after the power cycle";
  }
  EXPECT_EQ(SavedByte(54), 9) << "the variables outlive the power cycle";
}

// ---- one writer at a time ----

// The processes also race to create the board directory: one creates it, the others wait.
TEST_F(BoardDirectoryTest, SetsAtOnceAreAllKept) {
  std::string line;
  for (size_t i = 0; i < std::size(kFields); ++i) {
    const std::string n = std::to_string(i);
    // The values run from 1 to 16 and leave out 0, because SavedByte returns 0 for a byte that was
    // never stored and a lost set would then pass.
    line += std::string(MERIDAN_TOOL) + " --board board set " + kFields[i].id + " " +
            std::to_string(i + 1) + " --internal >set" + n + ".out 2>&1 &\n";
    // A reader between the writers sees whole files.
    line += std::string(MERIDAN_TOOL) + " --board board get 0x03FF0002 --internal >get" + n +
            ".out 2>&1 &\n";
  }
  // Without the wait the shell would return while the background tools were still running, and
  // their output files would be read half written.
  line += "wait";
  Shell(line);
  size_t created = 0;
  for (size_t i = 0; i < std::size(kFields); ++i) {
    SCOPED_TRACE(kFields[i].id);
    const std::string n = std::to_string(i);
    const std::string set = ReadFile(dir_ / ("set" + n + ".out"));
    const std::string get = ReadFile(dir_ / ("get" + n + ".out"));
    EXPECT_THAT(set, HasSubstr("DONE"));
    EXPECT_THAT(get, HasSubstr("DONE"));
    // A reader may win the race and create the directory, so both outputs are searched. Each match
    // adds 1, and the total must be exactly 1.
    created += set.find("creating board directory") != std::string::npos;
    created += get.find("creating board directory") != std::string::npos;
    EXPECT_EQ(SavedByte(kFields[i].offset), static_cast<int>(i + 1));
  }
  EXPECT_EQ(created, 1u);
}

TEST_F(BoardDirectoryTest, AnOpenShellHoldsTheBoardDirectory) {
  ASSERT_EQ(Meridan("--board board list").exitCode, 0);
  ShellProcess shell(dir_, {MERIDAN_TOOL, "--board", "board", "shell"});
  shell.Send("set 0x03FF0002 7 --internal\n");
  // The answer proves that the shell has opened the board directory. Without this wait the next
  // command could get there first and succeed.
  ASSERT_TRUE(shell.WaitFor("DONE")) << shell.Output();

  const ToolRun impatient = Shell("VBOARD_LOCK_WAIT_MS=100 " + std::string(MERIDAN_TOOL) +
                                  " --board board set 0x03FF0003 8 --internal");
  EXPECT_EQ(impatient.exitCode, 1);
  EXPECT_THAT(impatient.err, HasSubstr("is in use by pid " + std::to_string(shell.Pid())));
  EXPECT_THAT(impatient.err, HasSubstr("(meridan shell); gave up after 100 ms"));
  EXPECT_EQ(Lines(impatient.err), 2u) << impatient.err;  // the wait, then the failure

  // A patient set waits until the shell ends.
  const std::string patient =
      std::string(MERIDAN_TOOL) + " --board board set 0x03FF0004 9 --internal >patient.out 2>&1 &";
  // Started in the background so the test can go on and end the shell while this set is still
  // waiting.
  ASSERT_EQ(std::system(("cd " + dir_.string() + " && " + patient).c_str()), 0);
  // Waits up to about five seconds for the set to report that it is blocked. Ending the shell
  // earlier could let the set through without ever having waited, and the test would prove
  // nothing.
  for (int i = 0; i < 500 && ReadFile(dir_ / "patient.out").find("waiting") == std::string::npos;
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_THAT(ReadFile(dir_ / "patient.out"), HasSubstr("(meridan shell); waiting up to"));
  EXPECT_EQ(shell.Finish(), 0);
  // The background set is not a child the test can wait for, so its printed answer is the sign
  // that the store may be read.
  for (int i = 0; i < 500 && ReadFile(dir_ / "patient.out").find("DONE") == std::string::npos;
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_THAT(ReadFile(dir_ / "patient.out"), HasSubstr("DONE"));
  EXPECT_EQ(SavedByte(54), 7) << "the shell's set";
  // The key is missing from the store, which SavedByte reports as 0; a refused set that wrote
  // anyway would give 8.
  EXPECT_EQ(SavedByte(55), 0) << "refused, not written";
  EXPECT_EQ(SavedByte(56), 9);
}

TEST_F(BoardDirectoryTest, InterruptingTheShellKeepsAnsweredSets) {
  ASSERT_EQ(Meridan("--board board list").exitCode, 0);
  ShellProcess shell(dir_, {MERIDAN_TOOL, "--board", "board", "shell"});
  shell.Send("set 0x03FF0005 11 --internal\n");
  ASSERT_TRUE(shell.WaitFor("DONE")) << shell.Output();
  // The shell gets no chance to end normally, so the value read below must have been saved by the
  // time the set was answered.
  EXPECT_EQ(shell.Interrupt(), SIGINT);
  const ToolRun get = Meridan("--board board get 0x03FF0005 --internal --json");
  ASSERT_EQ(get.exitCode, 0) << get.err;
  EXPECT_EQ(nlohmann::json::parse(get.out)["value"], 11);
}

// ---- board directories on purpose ----

TEST_F(BoardDirectoryTest, BoardDirectoriesAreMadeOnPurpose) {
  // The parent folder "new" does not exist either, so both levels have to be made.
  ToolRun run = Meridan("--board new/board list");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_THAT(run.err, HasSubstr("meridan: creating board directory new/board from the built-in "
                                 "default profile"));
  EXPECT_TRUE(fs::exists(dir_ / "new" / "board" / "board.json"));
  run = Meridan("--board new/board list");
  EXPECT_EQ(run.err, "") << "said once, when it was made";

  fs::create_directories(dir_ / "photos");
  WriteFile(dir_ / "photos" / "cat.jpg", "meow");
  run = Orveflash("--board photos info");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_THAT(run.err, HasSubstr("photos: a folder with other files and no board.json"));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_ / "photos")) {
    names.push_back(entry.path().filename().string());
  }
  // Refusing is not enough: the listing must hold the one original file, so no profile, lock or
  // temporary file was left in somebody's folder.
  EXPECT_THAT(names, ::testing::ElementsAre("cat.jpg"));

  fs::create_directories(dir_ / "empty");
  EXPECT_EQ(Meridan("--board empty list").exitCode, 0);
  EXPECT_TRUE(fs::exists(dir_ / "empty" / "board.json"));
}

// ---- broken profiles and stores: one line from every tool, never a crash ----

TEST_F(BoardDirectoryTest, EveryToolRefusesEveryBrokenProfileInOneLine) {
  struct Case {
    const char* name;
    const char* file;  // relative to the test folder; "board/..." makes a board directory
    const char* text;  // nullptr: a folder instead of a file
    const char* message;
  };
  // The numbers lie just past or clearly beyond their limits: 0x100B2 is above 0xFFFF, 300 above
  // 255, 4294967296 is 2 to the 32nd, and 0x10000000000000000 is 2 to the 64th. Columns count from
  // 1: in the second line of the malformed profile the stray comma is the 13th character, after
  // two blanks, "clock", a colon, a blank and the brace.
  const Case cases[] = {
      {"misspelled section", "p.json", R"({"clok": {}})",
       R"(p.json: /clok: unknown key "clok" (did you mean "clock"?))"},
      {"misspelled key", "p.json", R"({"clock": {"tick_stepms": 0}})",
       R"(/clock/tick_stepms: unknown key "tick_stepms" (did you mean "tick_step_ms"?))"},
      {"misspelled mailbox key", "p.json", R"({"variable_mailbox": {"adress": "0x7EF00000"}})",
       R"(/variable_mailbox/adress: unknown key "adress" (did you mean "address"?))"},
      {"misspelled switch", "p.json", R"({"firmware": {"secure_flsh": false}})",
       R"(/firmware/secure_flsh: unknown key "secure_flsh" (did you mean "secure_flash"?))"},
      {"misspelled variable key", "p.json", R"({"variables": {"Setup": {"bytez": {}}}})",
       R"(/variables/Setup/bytez: unknown key "bytez" (did you mean "bytes"?))"},
      {"key of a new entry in an open map", "p.json",
       R"({"memory": {"regions": {"high": {"base": "0x80000000", "sise": "0x1000"}}}})",
       R"(/memory/regions/high/sise: unknown key "sise" (did you mean "size"?))"},
      {"key of a list element", "p.json", R"({"processor": {"cpuid": [{"lief": 1}]}})",
       R"(/processor/cpuid/0/lief: unknown key "lief" (did you mean "leaf"?))"},
      {"wrong type", "p.json", R"({"board": {"name": 5}})", "/board/name: expected a string"},
      {"too wide for 16 bits", "p.json", R"({"chipset": {"smi_command_port": "0x100B2"}})",
       "/chipset/smi_command_port: the value does not fit in 16 bits"},
      {"too wide for 8 bits", "p.json",
       R"({"processor": {"oc_mailbox": {"domains": {"0": {"max_ratio": 300}}}}})",
       "/processor/oc_mailbox/domains/0/max_ratio: the value does not fit in 8 bits"},
      {"too wide for 32 bits", "p.json", R"({"clock": {"tick_step_ms": 4294967296}})",
       "/clock/tick_step_ms: the value does not fit in 32 bits"},
      {"too wide for 64 bits", "p.json", R"({"clock": {"start_ms": "0x10000000000000000"}})",
       "/clock/start_ms: \"0x10000000000000000\" is not a number"},
      {"malformed JSON", "p.json", "{\n  \"clock\": {,}\n}",
       "p.json: malformed JSON at line 2, column 13"},
      {"not an object", "p.json", "[1]", "p.json: a board profile is a JSON object"},
      {"board.json a folder", "board/board.json", nullptr,
       "board/board.json: is a folder, not a board profile"},
      {"variables.json malformed", "board/variables.json", "{\n\"Setup\": }",
       "board/variables.json: malformed JSON at line 2, column 10"},
      {"variables.json unknown key", "board/variables.json",
       R"({"Setup": {"guid": "EC87D643-EBA4-4BB5-A1E5-3F3E36B20DA9", "size": 1, "bytez": {}}})",
       R"(board/variables.json: /Setup/bytez: unknown key "bytez" (did you mean "bytes"?))"},
      {"variables.json a folder", "board/variables.json", nullptr,
       "board/variables.json: is a folder, not a variable store"},
      {"flash.bin short", "board/flash.bin", "short",
       "board/flash.bin: a flash image is exactly 16 MB"},
  };
  const std::vector<std::string> tools = {
      std::string(MERIDAN_TOOL) + " --board {} list",
      std::string(ORVEFLASH_TOOL) + " --board {} info",
      std::string(VBOARD_TOOL) + " --board {} summary",
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both possible places are cleared, so a broken file from the previous case cannot cause the
    // error of this one.
    fs::remove_all(dir_ / "board");
    fs::remove(dir_ / "p.json");
    // Searching backwards from position 0 can match only at the start, so this asks whether the
    // path begins with "board/".
    const bool inDirectory = std::string(c.file).rfind("board/", 0) == 0;
    if (inDirectory) {
      // A sound board directory is made first, so the one file replaced below is the only thing
      // wrong with it.
      ASSERT_EQ(Meridan("--board board list").exitCode, 0);
      // Clears the way for a folder of the same name; if the file does not exist, this does
      // nothing.
      fs::remove_all(dir_ / c.file);
    }
    if (c.text == nullptr) {
      fs::create_directories(dir_ / c.file);
    } else {
      WriteFile(dir_ / c.file, c.text);
    }
    // A copy, because the placeholder is replaced in it and the list must keep its "{}" for the
    // next case.
    for (std::string tool : tools) {
      tool.replace(tool.find("{}"), 2, inDirectory ? "board" : "p.json");
      SCOPED_TRACE(tool);
      const ToolRun run = Shell(tool);
      EXPECT_EQ(run.exitCode, 1);
      EXPECT_THAT(run.err, HasSubstr(c.message));
      EXPECT_EQ(Lines(run.err), 1u) << run.err;
      // These are texts from inside the JSON and stream libraries; a raw exception message must
      // not reach the user.
      EXPECT_THAT(run.err, Not(HasSubstr("json.exception")));
      EXPECT_THAT(run.err, Not(HasSubstr("basic_filebuf")));
    }
  }
}

// ---- the tools' exits and options ----

TEST_F(BoardDirectoryTest, BadCommandLinesAreRefusedBeforeAnythingRuns) {
  struct Case {
    std::string command;
    int exitCode;
    const char* message;
  };
  const std::string m = std::string(MERIDAN_TOOL) + " ";
  const std::string o = std::string(ORVEFLASH_TOOL) + " ";
  // An unknown command exits with 2, a known one with bad arguments with 1. The capsule named in
  // the flags case is never made in this test, so the flag has to be refused before the file is
  // opened.
  const Case cases[] = {
      // serve is named too where the build has it.
      {m + "lst", 2, R"(meridan: unknown command "lst" (list, get, set, trace, watch, shell)"},
      {m + "--board board --log lst", 2, R"(unknown command "lst")"},
      {o + "--board board inf", 2, R"(orveflash: unknown command "inf")"},
      {m + "--board board set 0x03FF0002 \"\" --internal", 1, R"(malformed value "")"},
      {m + "--board board get 0x03FF0002 --value \"\" --internal", 1, R"(malformed value "")"},
      {o + "--board board update capsule.cap --flags 0x80000000", 1,
       "update does not take the check-only flag 0x80000000 (use check)"},
      {m + "--board board --log-json nowhere/log.json list", 1,
       R"(cannot write the log file "nowhere/log.json")"},
      {o + "--board board --log-json nowhere/log.json info", 1,
       R"(cannot write the log file "nowhere/log.json")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    const ToolRun run = Shell(c.command);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_THAT(run.err, HasSubstr(c.message));
    EXPECT_EQ(Lines(run.err), 1u) << run.err;
    // Checked inside the loop, and it also lets the cases share one folder: as long as it holds,
    // each command starts without a board directory.
    EXPECT_FALSE(fs::exists(dir_ / "board")) << "the board directory was made";
  }
}

TEST_F(BoardDirectoryTest, AFailingCommandStillWritesItsLog) {
  const ToolRun run = Meridan("--board board --log-json log.json set 0x7777 1");
  EXPECT_EQ(run.exitCode, 1);
  // The id is reported padded to eight digits, so 0x7777 appears as 0x00007777.
  EXPECT_THAT(run.err, HasSubstr("unknown item id 0x00007777"));
  ASSERT_TRUE(fs::exists(dir_ / "log.json"));
  EXPECT_TRUE(nlohmann::json::parse(ReadFile(dir_ / "log.json")).is_array());
}

TEST_F(BoardDirectoryTest, AStatusThatIsNotDoneIsExitCode3UnlessAnyStatusIsGiven) {
  struct Case {
    const char* args;
    int exitCode;
  };
  const Case cases[] = {
      {"get 0x00060001", 0},                 // DONE
      {"get 0x00060001 --check", 0},         // DONE
      {"set 0x00060001 5", 3},               // UNSUPPORTED
      {"set 0x00060001 5 --check", 3},       // UNSUPPORTED
      {"set 0x00060001 5 --any-status", 0},  // UNSUPPORTED, allowed
      {"set 0x03FF0002 5 --internal --check", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    // The cases share one board directory, which the first of them creates. A status other than
    // DONE is told apart from the other failures here: 1 for a refused request, 2 for an unknown
    // command and 4 for a failed save.
    EXPECT_EQ(Meridan(std::string("--board board ") + c.args).exitCode, c.exitCode);
  }
}

TEST_F(BoardDirectoryTest, ShellHelpNamesEveryCommand) {
  // The list after exit is there on purpose: the item id looked for at the end must be missing,
  // which shows that the shell stopped reading at exit.
  const ToolRun run = Meridan("shell", "help\nhelp get\n# a comment\nexit\nlist\n");
  EXPECT_EQ(run.exitCode, 0) << run.err;
  for (const char* word : {"list", "get ID", "set ID VALUE", "trace", "help [COMMAND]",
                           "exit, quit", "# ...", "--buffer-size", "Ctrl-D"}) {
    EXPECT_THAT(run.out, HasSubstr(word));
  }
  EXPECT_THAT(run.out, Not(HasSubstr("0x000600A0"))) << "nothing runs after exit";
}

}  // namespace
