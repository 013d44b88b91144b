// orveflash: the firmware update module on a (virtual) board, called as a flashing tool does.
//
//   orveflash [--board PATH] info [--json]
//   orveflash capsule IMAGE OUT
//   orveflash [--board PATH] check CAPSULE [--caller ID] [--flags F] [--json]
//   orveflash [--board PATH] update CAPSULE [--caller ID] [--flags F] [--json]
//   orveflash [--board PATH] backup OUT [--json]
//
// --progress draws the progress bar on stderr even when it is not a terminal, --json-progress
// prints one JSON line per progress report there instead; --log prints what the board saw
// during the command, --log-json FILE writes it as JSON (also when the command fails). An
// update is saved to the board directory before its result is printed; when it cannot be, the
// result says so and the exit code is 4. update refuses the check-only flag (0x80000000): a
// check is the check command.
#include <CLI/CLI.hpp>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "board/bytes.h"
#include "host/common/board_client.h"
#include "host/common/tool_support.h"
#include "host/orveflash/flash_report.h"
#include "host/orveflash/module_view.h"
#include "platform/driver.h"

namespace orveflash_tool {
namespace {

using Json = nlohmann::ordered_json;

using tools::ParseWord;
using tools::UsageError;

constexpr int kExitUsage = tools::kExitUsage;
constexpr int kExitModuleFailed = tools::kExitStatus;
constexpr uint32_t kDefaultCaller = 0x0100;  // a self-writing caller

// The whole file, or one plain line: a directory, a file that cannot be opened or read.
std::vector<uint8_t> ReadFile(const std::string& path, const char* what) {
  const std::string named = std::string(what) + " \"" + path + "\"";
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec)) {
    throw UsageError(named + " is a directory, not a file");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw UsageError("cannot read " + named);
  }
  std::vector<uint8_t> bytes;
  try {
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  } catch (const std::ios_base::failure&) {
    in.setstate(std::ios::badbit);  // the library's own text names no file
  }
  if (in.bad()) {
    throw UsageError("cannot read " + named);
  }
  return bytes;
}

void WriteFile(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  if (!out) {
    throw UsageError("cannot write \"" + path + "\"");
  }
}

// ---- progress ----

struct ProgressState {
  const FlashModule* module = nullptr;
  bool bar = false;
  bool json = false;
  int32_t total = 0;  // blocks the check counted; 0 while the check itself runs
  bool drawn = false;
  int lastFilled = -1;
};
ProgressState g_progress;

void OnProgress(const FlashProgressRecord* record) {
  const int32_t left = g_progress.module ? *g_progress.module->blockCount : 0;
  if (g_progress.json) {
    Json line;
    line["command"] = vboard::Hex(record->command, 2);
    line["offset"] = Hex32(record->flashOffset);
    line["length"] = record->length;
    line["block_count"] = left;
    line["total"] = g_progress.total;
    std::cerr << line.dump() << "\n";
  } else if (g_progress.bar && g_progress.total > 0) {
    constexpr int kWidth = 40;
    const int32_t total = g_progress.total;
    int32_t done = total - left;
    if (done < 0) {
      done = 0;
    }
    if (done > total) {
      done = total;
    }
    const int filled = static_cast<int>(static_cast<int64_t>(done) * kWidth / total);
    if (filled == g_progress.lastFilled && done != total) {
      return;
    }
    g_progress.lastFilled = filled;
    std::cerr << "\r[" << std::string(static_cast<size_t>(filled), '#')
              << std::string(static_cast<size_t>(kWidth - filled), '.') << "] " << done << "/"
              << g_progress.total << " blocks" << std::flush;
    g_progress.drawn = true;
  }
}

void EndProgress() {
  if (g_progress.drawn) {
    std::cerr << "\n";
  }
  g_progress.drawn = false;
  g_progress.lastFilled = -1;
}

uintptr_t ProgressCallback() {
  FlashProgressCallback callback = OnProgress;
  return reinterpret_cast<uintptr_t>(callback);
}

// ---- the session: board, module, log ----

struct GlobalOptions : tools::BoardOptions {
  bool progress = false;
  bool jsonProgress = false;
};

class Session {
 public:
  void Open(const GlobalOptions& options, const std::string& command) {
    // Each module call reports what the board saw during it (Run).
    board_.Open(options, "orveflash " + command, /*readsLog=*/true);
    std::string error;
    if (!LoadFlashModule(module_, error)) {
      throw UsageError(error);
    }
    g_progress.module = &module_;
    g_progress.json = options.jsonProgress;
    g_progress.bar = !options.jsonProgress && (options.progress || StderrIsTerminal());
  }
  std::optional<std::string> Close() { return board_.Close(); }
  tools::BoardSession& Board() { return board_; }
  FlashModule& Module() { return module_; }

  // One module call with what the board saw during it.
  template <class Call>
  Json Run(Call call) {
    const size_t mark = VirtualBoard_LogMark();
    const uint32_t result = call();
    EndProgress();
    return CallJson(module_, result, mark);
  }

 private:
  tools::BoardSession board_;
  FlashModule module_;
};

bool Failed(const Json& call) {
  return call["result"] != Hex32(0);
}

void PrintCall(std::ostream& out, const Json& call, const char* prefix = "") {
  out << prefix << "result: " << call["result"].get<std::string>() << "\n";
  out << prefix << "message: " << call["message"].get<std::string>() << "\n";
  out << prefix << "block_count: " << call["block_count"].get<int32_t>() << "\n";
}

// ---- commands ----

struct CallArgs {
  std::string file;
  std::string caller = Hex32(kDefaultCaller);
  std::string flags = "0";
  bool json = false;
};

std::vector<uint8_t> ReadCapsule(const std::string& path) {
  std::vector<uint8_t> capsule = ReadFile(path, "capsule");
  // The module cannot know the buffer's length: a short file never reaches it.
  if (capsule.size() < kCapsuleFileSize) {
    throw UsageError("capsule \"" + path + "\" has " + std::to_string(capsule.size()) +
                     " bytes; a capsule holds at least 0x1001000 (the 4 KB header and the 16 MB "
                     "image)");
  }
  return capsule;
}

int RunInfo(Session& session, bool json, std::ostream& out) {
  const Json j = BuildDataJson(session.Module());
  if (json) {
    out << j.dump(2) << "\n";
  } else {
    for (const auto& [key, value] : j.items()) {
      out << key << ": " << (value.is_string() ? value.get<std::string>() : value.dump()) << "\n";
    }
  }
  return 0;
}

int RunCapsule(const std::string& imagePath, const std::string& outPath) {
  const std::vector<uint8_t> image = ReadFile(imagePath, "flash image");
  if (image.size() != kFlashImageSize) {
    throw UsageError("flash image \"" + imagePath + "\" has " + std::to_string(image.size()) +
                     " bytes; a flash image is exactly 16 MB (16777216 bytes)");
  }
  const std::vector<uint8_t> capsule = WrapCapsule(image);
  WriteFile(outPath, capsule.data(), capsule.size());
  return 0;
}

int RunCheckOrUpdate(Session& session, const CallArgs& args, bool update, std::ostream& out) {
  std::vector<uint8_t> capsule = ReadCapsule(args.file);
  const uint32_t caller = ParseWord(args.caller, "caller id");
  const uint32_t flags = ParseWord(args.flags, "flags");
  FlashModule& m = session.Module();
  *m.callerId = caller;
  const uintptr_t callback = ProgressCallback();
  Json check = session.Run([&] {
    g_progress.total = 0;
    return m.checkImage(capsule.data(), callback, flags);
  });
  if (!update) {
    if (args.json) {
      out << check.dump(2) << "\n";
    } else {
      PrintCall(out, check);
    }
    return Failed(check) ? kExitModuleFailed : 0;
  }
  Json result;
  result["check"] = check;
  result["update"] = nullptr;
  if (!Failed(check)) {
    result["update"] = session.Run([&] {
      g_progress.total = *m.blockCount;
      return m.updateFirmware(capsule.data(), callback, flags);
    });
  }
  // What the update wrote is on the disk before its result is shown.
  const std::optional<std::string> notSaved = session.Board().Save();
  if (notSaved) {
    result["saved"] = false;
    result["save_error"] = *notSaved;
  }
  if (args.json) {
    out << result.dump(2) << "\n";
  } else {
    PrintCall(out, check, "check ");
    if (!result["update"].is_null()) {
      PrintCall(out, result["update"], "update ");
    }
  }
  if (notSaved) {
    out.flush();
    std::cerr << "orveflash: the update was not saved: " << *notSaved << "\n";
    return tools::kExitNotSaved;
  }
  return Failed(check) || Failed(result["update"]) ? kExitModuleFailed : 0;
}

int RunBackup(Session& session, const std::string& outPath, bool json, std::ostream& out) {
  std::vector<uint8_t> buffer(kFlashImageSize, 0);
  uint32_t length = kFlashImageSize;
  FlashModule& m = session.Module();
  Json call = session.Run([&] { return m.getImage(buffer.data(), &length); });
  if (!Failed(call)) {
    WriteFile(outPath, buffer.data(), length);
  }
  if (json) {
    out << call.dump(2) << "\n";
  } else {
    PrintCall(out, call);
  }
  return Failed(call) ? kExitModuleFailed : 0;
}

int Run(int argc, char** argv) {
  CLI::App app{"The firmware update module on a virtual board, called as a flashing tool does",
               "orveflash"};
  app.require_subcommand(1);
  app.fallthrough();
  GlobalOptions options;
  tools::AddBoardOptions(app, options, /*withTrace=*/false);
  app.add_flag("--progress", options.progress, "Draw the progress bar even off a terminal");
  app.add_flag("--json-progress", options.jsonProgress,
               "One JSON line per progress report on stderr instead of the bar");

  bool infoJson = false;
  CLI::App* infoCmd = app.add_subcommand("info", "The module's build data");
  infoCmd->add_flag("--json", infoJson, "JSON output");

  std::string imagePath;
  std::string capsuleOut;
  CLI::App* capsuleCmd = app.add_subcommand("capsule", "Wrap a 16 MB flash image into a capsule");
  capsuleCmd->add_option("IMAGE", imagePath, "16 MB flash image")->required();
  capsuleCmd->add_option("OUT", capsuleOut, "Capsule file to write")->required();

  CallArgs check;
  CLI::App* checkCmd = app.add_subcommand("check", "Validate a capsule against the board");
  CallArgs update;
  CLI::App* updateCmd =
      app.add_subcommand("update", "Check a capsule, then write it to the board's flash");
  for (auto [cmd, args] : {std::pair{checkCmd, &check}, std::pair{updateCmd, &update}}) {
    cmd->add_option("CAPSULE", args->file, "Capsule file")->required();
    cmd->add_option("--caller", args->caller, "Caller id written to ULOX_caller_id (0x0100)");
    cmd->add_option("--flags", args->flags, "UpdateFlags (decimal or 0x-hex)");
    cmd->add_flag("--json", args->json, "JSON output");
  }

  std::string backupOut;
  bool backupJson = false;
  CLI::App* backupCmd = app.add_subcommand("backup", "Read the whole flash back into a file");
  backupCmd->add_option("OUT", backupOut, "File to write the 16 MB into")->required();
  backupCmd->add_flag("--json", backupJson, "JSON output");

  if (const auto done = tools::ParseCommandLine(app, argc, argv, "orveflash")) {
    return *done;
  }

  int result = 0;
  Session session;
  try {
    if (capsuleCmd->parsed()) {
      return RunCapsule(imagePath, capsuleOut);
    }
    // Malformed numbers are refused before the board is touched.
    for (const CallArgs* args : {&check, &update}) {
      ParseWord(args->caller, "caller id");
      ParseWord(args->flags, "flags");
    }
    if (updateCmd->parsed() && (ParseWord(update.flags, "flags") & orveflash::UF_CHECK_ONLY) != 0) {
      throw UsageError("update does not take the check-only flag 0x80000000 (use check)");
    }
    std::string command = "info";
    for (CLI::App* c : {checkCmd, updateCmd, backupCmd}) {
      if (c->parsed()) {
        command = c->get_name();
      }
    }
    session.Open(options, command);
    if (infoCmd->parsed()) {
      result = RunInfo(session, infoJson, std::cout);
    } else if (checkCmd->parsed()) {
      result = RunCheckOrUpdate(session, check, false, std::cout);
    } else if (updateCmd->parsed()) {
      result = RunCheckOrUpdate(session, update, true, std::cout);
    } else if (backupCmd->parsed()) {
      result = RunBackup(session, backupOut, backupJson, std::cout);
    }
    std::cout.flush();
    session.Board().PrintLog();
  } catch (const UsageError& e) {
    std::cerr << "orveflash: " << e.what() << "\n";
    result = kExitUsage;
  }
  // The log is written whatever the command's outcome.
  try {
    session.Board().WriteLogJson();
  } catch (const UsageError& e) {
    std::cerr << "orveflash: " << e.what() << "\n";
    result = result == 0 ? kExitUsage : result;
  }
  // A failure to save that the command reported already is not reported twice.
  if (const auto notSaved = session.Close(); notSaved && result != tools::kExitNotSaved) {
    std::cerr << "orveflash: the board's state was not saved: " << *notSaved << "\n";
    result = result == 0 ? tools::kExitNotSaved : result;
  }
  return result;
}

}  // namespace
}  // namespace orveflash_tool

int main(int argc, char** argv) {
  return tools::RunTool("orveflash", orveflash_tool::Run, argc, argv);
}
