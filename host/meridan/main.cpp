// meridan: the settings plug-in on a (virtual) board, seen through the stand-in host.
//
//   meridan [--board PATH] list [--json] [--internal]
//   meridan [--board PATH] get ID [--value V] [--buffer-size N] [--json] [--internal]
//                              [--any-status]
//   meridan [--board PATH] set ID VALUE [--op N] [--buffer W,W,...] [--json] [--internal]
//                              [--any-status]
//   meridan [--board PATH] trace
//   meridan [--board PATH] shell
//   meridan [--board PATH] watch [--interval MS] [--samples N] [--json] [--fast]
//
// --trace copies the plug-in's debug output to stderr as it happens; --log prints what the
// board saw during the command, --log-json FILE writes it as JSON (also when the command
// fails). What a command changed on a board directory is saved before its answer is printed;
// when it cannot be, the answer says so and the exit code is 4. get and set exit with 3 when
// the item's status is not DONE, unless --any-status is given.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <functional>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/registry.h"
#include "host/common/board_client.h"
#include "host/common/tool_support.h"
#include "host/meridan/buffer_view.h"
#include "host/meridan/console.h"
#include "host/meridan/item_json.h"
#include "host/meridan/plugin_view.h"
#include "host/meridan/readable.h"
#include "host/meridan/serve/serve.h"
#include "host/meridan/watch.h"
#include "host/zolin/zolin.h"

namespace meridan {
namespace {

using Json = nlohmann::ordered_json;

using tools::Hex32;
using tools::ParseSignedWord;
using tools::UsageError;

constexpr size_t kMaxBufferBytes = 4096;
constexpr uint32_t kDefaultBufferBytes = 256;
constexpr const char* kToolVersion = "1.0 (MERIDAN32 plug-in, virtual board)";

// ---- the attached plug-in ----

using GlobalOptions = tools::BoardOptions;

// One item as the tool reaches it: through the host (registered) or through its slot.
struct ItemRef {
  ItemDescriptor descriptor{};
  std::optional<uint32_t> hostIndex;
  std::optional<BuiltItem> built;
};

class Session {
 public:
  void Open(const GlobalOptions& options, const std::string& command) {
    board_.Open(options, "meridan " + command);
    VirtualBoard_EchoDebug(options.trace ? 1 : 0);
    debugStart_ = VirtualBoard_DebugCount();
    if (Zolin_Attach() != 0) {
      throw UsageError("cannot attach the plug-in: " + tools::ControlText(Zolin_Error));
    }
  }
  std::optional<std::string> Close() { return board_.Close(); }
  tools::BoardSession& Board() { return board_; }

  std::vector<ItemRef> Registered() const {
    std::vector<ItemRef> items;
    for (uint32_t i = 0; i < Zolin_Count(); ++i) {
      ItemRef ref;
      Zolin_Describe(i, &ref.descriptor);
      ref.hostIndex = i;
      items.push_back(ref);
    }
    return items;
  }

  std::vector<ItemRef> Built() const {
    std::vector<BuiltItem> built;
    std::string error;
    if (!ReadBuiltItems(built, error)) {
      throw UsageError(error);
    }
    std::vector<ItemRef> items;
    for (const BuiltItem& b : built) {
      if (b.item == nullptr) {
        continue;
      }
      ItemRef ref;
      b.item->GetInfo(&ref.descriptor);
      ref.built = b;
      items.push_back(ref);
    }
    return items;
  }

  ItemRef Find(uint32_t id, bool internal) const {
    for (const ItemRef& ref : internal ? Built() : Registered()) {
      if (ref.descriptor.id == id) {
        return ref;
      }
    }
    if (!internal) {
      for (const ItemRef& ref : Built()) {
        if (ref.descriptor.id == id) {
          throw UsageError("item " + Hex32(id) + " is " + FormName(ref.built->form) +
                           ", not registered (use --internal)");
        }
      }
    }
    throw UsageError("unknown item id " + Hex32(id));
  }

  std::string DebugText() const { return tools::BoardDebugText(debugStart_); }

 private:
  tools::BoardSession board_;
  size_t debugStart_ = 0;
};

// ---- list ----

Json ItemJson(const ItemRef& ref, bool internal) {
  Json item;
  if (internal) {
    item["slot"] = ref.built->slot;
    item["form"] = FormName(ref.built->form);
  }
  item.update(DescriptorJson(ref.descriptor));
  return item;
}

// Where a hidden field sits: the variable field its row binds (none for fields kept in memory).
std::optional<FieldPlace> FieldPlaceOf(const ItemRef& ref) {
  if (ref.built->variable.empty()) {
    return std::nullopt;
  }
  return FieldPlace{ref.built->variable, ref.built->offset, ref.built->width};
}

TableRow TableRowOf(const ItemRef& ref, bool internal) {
  TableRow row;
  row.descriptor = ref.descriptor;
  if (internal) {
    row.slot = ref.built->slot;
    row.form = FormName(ref.built->form);
    if (ref.built->form == ITEM_FORM_HIDDEN) {
      row.place = FieldPlaceOf(ref);
    }
  }
  return row;
}

struct ListArgs {
  bool json = false;
  bool internal = false;
};

void RunList(Session& session, const ListArgs& args, std::ostream& out) {
  const auto items = args.internal ? session.Built() : session.Registered();
  if (args.json) {
    Json list = Json::array();
    for (const ItemRef& ref : items) {
      list.push_back(ItemJson(ref, args.internal));
    }
    out << Json{{"items", list}}.dump(2) << "\n";
    return;
  }
  std::vector<TableRow> rows;
  for (const ItemRef& ref : items) {
    rows.push_back(TableRowOf(ref, args.internal));
  }
  out << ItemTable(rows);
}

// ---- get / set ----

struct CallArgs {
  std::string id;
  std::optional<std::string> value;
  std::optional<std::string> bufferSize;  // get
  std::string op = "1";                   // set
  std::string buffer;                     // set: W,W,...
  bool hasBuffer = false;
  bool json = false;
  bool internal = false;
  bool check = false;      // exit 3 when the status is not DONE (the default; kept for scripts)
  bool anyStatus = false;  // exit 0 whatever the status
};

void ReportNotSaved(const std::string& failure) {
  std::cerr << "meridan: the board's state was not saved: " << failure << "\n";
}

bool IsBufferItem(const ItemDescriptor& d) {
  return ItemKind(d.id) == ITEM_KIND_BUFFER;
}

// An item named by its id or by its exact name. A text that is no number and no item's name is
// answered with the names that come closest.
ItemRef FindItem(const Session& session, const std::string& text, bool internal) {
  std::vector<std::string> names;
  for (const ItemRef& ref : internal ? session.Built() : session.Registered()) {
    if (ref.descriptor.name == nullptr) {
      continue;
    }
    if (text == ref.descriptor.name) {
      return ref;
    }
    names.emplace_back(ref.descriptor.name);
  }
  if (!internal) {
    for (const ItemRef& ref : session.Built()) {
      if (ref.descriptor.name != nullptr && text == ref.descriptor.name) {
        return session.Find(ref.descriptor.id, internal);  // says how to reach it
      }
    }
  }
  const bool looksLikeANumber =
      !text.empty() && (std::isdigit(static_cast<unsigned char>(text[0])) != 0 || text[0] == '-');
  if (!looksLikeANumber) {
    throw UsageError(tools::NoSuchName("item", text, names, "list shows every item's name"));
  }
  return session.Find(tools::ParseWord(text, "item id"), internal);
}

int Call(Session& session, const CallArgs& args, bool write, std::ostream& out) {
  const ItemRef ref = FindItem(session, args.id, args.internal);
  ItemStatus status{};
  status.value = args.value ? ParseSignedWord(*args.value, "value") : 0;
  std::vector<uint32_t> words;
  bool buffered = IsBufferItem(ref.descriptor);
  if (write) {
    status.operation = ParseSignedWord(args.op, "operation");
    if (args.hasBuffer) {
      std::string_view rest = args.buffer;
      for (;;) {
        const size_t comma = rest.find(',');
        words.push_back(ParseSignedWord(std::string(rest.substr(0, comma)), "buffer word"));
        if (words.size() * 4 > kMaxBufferBytes) {
          throw UsageError("buffer too long: at most " + std::to_string(kMaxBufferBytes / 4) +
                           " words");
        }
        if (comma == std::string_view::npos) {
          break;
        }
        rest.remove_prefix(comma + 1);
      }
    }
    status.bufferSize = static_cast<uint32_t>(words.size() * 4);
    buffered = buffered || args.hasBuffer;
  } else {
    uint32_t size = kDefaultBufferBytes;
    if (args.bufferSize) {
      size = ParseSignedWord(*args.bufferSize, "buffer size");
      if (size > kMaxBufferBytes) {
        throw UsageError("buffer too long: at most " + std::to_string(kMaxBufferBytes) + " bytes");
      }
      buffered = true;
    }
    if (buffered) {
      words.assign((size + 3) / 4, 0);
      status.bufferSize = size;
    }
  }
  if (buffered) {
    status.buffer = words.empty() ? nullptr : words.data();
  }

  if (ref.hostIndex) {
    if (write) {
      Zolin_Set(*ref.hostIndex, &status);
    } else {
      Zolin_Get(*ref.hostIndex, &status);
    }
  } else {
    // Diagnostics: the item's own operation, with the preset a host callback would make.
    status.status = STATUS_PENDING;
    if (write) {
      ref.built->item->SetItem(&status);
    } else {
      ref.built->item->GetItem(&status);
    }
  }

  // A variable the call wrote is on the disk before the answer is shown.
  const std::optional<std::string> notSaved = session.Board().Save();
  const int exitCode = notSaved                                    ? tools::kExitNotSaved
                       : !args.anyStatus && !IsDone(status.status) ? tools::kExitStatus
                                                                   : 0;
  // A status nothing answered carries no value; only a DONE answer is decoded.
  const bool answered = status.status != STATUS_PENDING;
  const bool decoded = buffered && IsDone(status.status);

  // Words the item filled (bufferSize bytes), never beyond the buffer given.
  const size_t filled = std::min<size_t>(status.bufferSize / 4, words.size());
  if (args.json) {
    Json result = StatusJson(ref.descriptor, status, words, buffered);
    if (notSaved) {
      result["saved"] = false;
      result["save_error"] = *notSaved;
    }
    out << result.dump() << "\n";
    out.flush();
    if (notSaved) {
      ReportNotSaved(*notSaved);
    }
    return exitCode;
  }
  out << Hex32(ref.descriptor.id) << " status " << Hex32(status.status) << " "
      << StatusNames(status.status) << " value ";
  if (answered) {
    out << status.value << " (" << Hex32(status.value) << ")";
  } else {
    out << "-";
  }
  if (const std::string meaning = ValueText(ref.descriptor, status.value);
      !meaning.empty() && IsDone(status.status)) {
    out << " = " << meaning;
  }
  if (buffered) {
    out << " bufferSize " << status.bufferSize << " buffer [";
    for (size_t i = 0; i < filled; ++i) {
      out << (i ? " " : "") << Hex32(words[i]);
    }
    out << "]";
  }
  out << "\n";
  if (const auto fields = decoded ? ParseFieldList(words.data(), filled) : std::nullopt) {
    for (const std::string& line : FieldListLines(ref.descriptor.id, *fields)) {
      out << line << "\n";
    }
  }
  out.flush();
  if (notSaved) {
    ReportNotSaved(*notSaved);
  }
  return exitCode;
}

// ---- the commands, shared by the command line and the shell ----

struct Commands {
  ListArgs list;
  CallArgs get;
  CallArgs set;
  CLI::App* listCmd = nullptr;
  CLI::App* getCmd = nullptr;
  CLI::App* setCmd = nullptr;
  CLI::App* traceCmd = nullptr;
  WatchArgs watch;
  CLI::App* watchCmd = nullptr;
};

void AddCommands(CLI::App& app, Commands& c) {
  c.listCmd = app.add_subcommand("list", "Every registered item with its descriptor");
  c.listCmd->add_flag("--json", c.list.json, "JSON output");
  c.listCmd->add_flag("--internal", c.list.internal,
                      "Every built item in chain order, with its slot and form");

  c.getCmd = app.add_subcommand("get", "Read one item through its callbacks");
  c.getCmd->add_option("ID", c.get.id, "Item id (decimal or 0x-hex) or exact name")->required();
  c.getCmd->add_option("--value", c.get.value, "Value word passed in (a selector)");
  c.getCmd->add_option("--buffer-size", c.get.bufferSize, "Bytes of buffer offered");
  c.getCmd->add_flag("--json", c.get.json, "JSON output");
  c.getCmd->add_flag("--internal", c.get.internal, "Reach any built item through its slot");
  c.getCmd->add_flag("--check", c.get.check, "Exit with 3 when the status is not DONE (default)");
  c.getCmd->add_flag("--any-status", c.get.anyStatus, "Exit with 0 whatever the status")
      ->excludes("--check");

  c.setCmd = app.add_subcommand("set", "Write one item through its callbacks");
  c.setCmd->add_option("ID", c.set.id, "Item id (decimal or 0x-hex) or exact name")->required();
  c.setCmd->add_option("VALUE", c.set.value, "Value to write")->required();
  c.setCmd->add_option("--op", c.set.op, "Operation word (bit 0: apply), default 1");
  c.setCmd->add_option("--buffer", c.set.buffer, "Buffer words, comma-separated")
      ->each([&c](const std::string&) { c.set.hasBuffer = true; });
  c.setCmd->add_flag("--json", c.set.json, "JSON output");
  c.setCmd->add_flag("--internal", c.set.internal, "Reach any built item through its slot");
  c.setCmd->add_flag("--check", c.set.check, "Exit with 3 when the status is not DONE (default)");
  c.setCmd->add_flag("--any-status", c.set.anyStatus, "Exit with 0 whatever the status")
      ->excludes("--check");

  c.traceCmd = app.add_subcommand("trace", "The plug-in's debug output of the attach");
  c.watchCmd = AddWatchCommand(app, c.watch);
}

// The exit code of the command.
int RunCommand(Session& session, const Commands& c, std::ostream& out) {
  if (c.getCmd->parsed()) {
    return Call(session, c.get, false, out);
  }
  if (c.setCmd->parsed()) {
    return Call(session, c.set, true, out);
  }
  if (c.listCmd->parsed()) {
    RunList(session, c.list, out);
  } else if (c.traceCmd->parsed()) {
    out << session.DebugText();
  } else if (c.watchCmd->parsed()) {
    RunWatch(c.watch, out, [&session] { session.Board().PrintLog(); });
  }
  out.flush();
  if (const auto notSaved = session.Board().Save()) {
    ReportNotSaved(*notSaved);
    return tools::kExitNotSaved;
  }
  return 0;
}

// The numbers of a get or set, checked before the board is opened (Call parses them again).
void CheckNumbers(const CallArgs& args, bool write) {
  // The id may be an item's name: it is looked up once the plug-in is attached.
  if (args.value) {
    ParseSignedWord(*args.value, "value");
  }
  if (write) {
    ParseSignedWord(args.op, "operation");
  } else if (args.bufferSize) {
    ParseSignedWord(*args.bufferSize, "buffer size");
  }
}

std::string CommandName(const Commands& c) {
  for (const CLI::App* command : {c.listCmd, c.getCmd, c.setCmd, c.traceCmd, c.watchCmd}) {
    if (command->parsed()) {
      return command->get_name();
    }
  }
  return "shell";
}

constexpr const char* kShellHelp =
    "Commands, one a line:\n"
    "  list [--json] [--internal]                  every registered item with its descriptor\n"
    "  get ID [--value V] [--buffer-size N] [--json] [--internal] [--any-status]\n"
    "                                              read one item through its callbacks\n"
    "  set ID VALUE [--op N] [--buffer W,W,...] [--json] [--internal] [--any-status]\n"
    "                                              write one item (saved before the answer)\n"
    "  trace                                       the plug-in's debug output of the attach\n"
    "  watch [--interval MS] [--samples N] [--json] [--fast]\n"
    "                                              the hardware monitor's readings, sample by "
    "sample\n"
    "  help [COMMAND]                              this list, or one command's options\n"
    "  exit, quit                                  end the session (so does Ctrl-D)\n"
    "  # ...                                       a comment\n"
    "An item may be named by its id or, in quotes, by its name: get \"CPU Fan\".\n";

const std::vector<std::string> kShellCommands = {"list",  "get",  "set",  "trace",
                                                 "watch", "help", "exit", "quit"};

// What Tab offers: commands first, item ids after get and set, the command's options after.
std::vector<std::string> ShellCompletions(Session& session, const std::vector<std::string>& words,
                                          bool atWordStart) {
  const size_t position = atWordStart ? words.size() : words.size() - 1;
  if (position == 0) {
    return kShellCommands;
  }
  const std::string& command = words[0];
  if ((command == "get" || command == "set") && position == 1) {
    std::vector<std::string> ids;
    for (const ItemRef& ref : session.Registered()) {
      ids.push_back(Hex32(ref.descriptor.id));
    }
    return ids;
  }
  if (command == "help" && position == 1) {
    return {"list", "get", "set", "trace", "watch"};
  }
  if (command == "watch") {
    return {"--interval", "--samples", "--json", "--fast"};
  }
  if (command == "list") {
    return {"--json", "--internal"};
  }
  if (command == "get") {
    return {"--value", "--buffer-size", "--json", "--internal", "--any-status"};
  }
  if (command == "set") {
    return {"--op", "--buffer", "--json", "--internal", "--any-status"};
  }
  return {};
}

// Commands line by line in one attached plug-in, their words quoted as on the command line.
// Every answered set is on the disk before its answer is printed, so ending the session at any
// point (Ctrl-C included) loses none. An error names its line. Returns the exit code: 0, or that
// of the last command that failed.
int RunShell(Session& session) {
  const bool terminal = StdinIsTerminal();
  SetCompletion([&session](const std::vector<std::string>& words, bool atWordStart) {
    return ShellCompletions(session, words, atWordStart);
  });
  int result = 0;
  std::string line;
  for (unsigned number = 1; ReadCommandLine("meridan> ", terminal, line); ++number) {
    const std::string where = "meridan: line " + std::to_string(number) + ": ";
    std::vector<std::string> words;
    try {
      words = tools::SplitLine(line);
    } catch (const UsageError& e) {
      std::cerr << where << e.what() << "\n";
      result = tools::kExitParse;
      continue;
    }
    if (words.empty()) {
      continue;
    }
    if (words[0] == "exit" || words[0] == "quit") {
      break;
    }
    if (words[0] == "help" && words.size() == 1) {
      std::cout << kShellHelp << std::flush;
      continue;
    }
    if (words[0] == "help") {
      words = {words[1], "--help"};
    }
    if (std::find(kShellCommands.begin(), kShellCommands.end(), words[0]) == kShellCommands.end()) {
      std::cerr << where << "unknown command \"" << words[0]
                << "\" (list, get, set, trace, watch, help, exit, quit)\n";
      result = tools::kExitParse;
      continue;
    }
    CLI::App app{"meridan shell command", "meridan"};
    app.require_subcommand(1);
    Commands commands;
    AddCommands(app, commands);
    std::vector<std::string> reversed(words.rbegin(), words.rend());
    try {
      app.parse(reversed);
      const int code = RunCommand(session, commands, std::cout);
      if (code != 0) {
        result = code;
      }
    } catch (const CLI::CallForHelp&) {
      std::cout << app.help();
    } catch (const CLI::CallForAllHelp&) {
      std::cout << app.help();
    } catch (const CLI::ParseError& e) {
      std::cerr << where << e.what() << tools::WindowsOptionNote(app, words) << "\n";
      result = tools::kExitParse;
    } catch (const UsageError& e) {
      std::cerr << where << e.what() << "\n";
      result = tools::ExitCodeOf(e);
    }
    std::cout.flush();
    session.Board().PrintLog();
  }
  return result;
}

int Run(int argc, char** argv) {
  UseBinaryStdout();
  CLI::App app{"The settings plug-in on a virtual board, through the stand-in host", "meridan"};
  app.require_subcommand(1);
  app.fallthrough();
  GlobalOptions options;
  tools::AddBoardOptions(app, options, /*withTrace=*/true);
  app.set_version_flag("--version", std::string("meridan ") + kToolVersion);
  Commands commands;
  AddCommands(app, commands);
  CLI::App* shellCmd = app.add_subcommand("shell", "Commands line by line from standard input");
  ServeArgs serveArgs;
  CLI::App* serveCmd = AddServeCommand(app, serveArgs);

  if (const auto done = tools::ParseCommandLine(app, argc, argv, "meridan")) {
    return *done;
  }
  // A subcommand's --help is answered by CLI11 with that subcommand's text above; here the
  // arguments are complete.
  if (serveCmd != nullptr && serveCmd->parsed()) {
    try {
      return RunServe(options, serveArgs);
    } catch (const UsageError& e) {
      std::cerr << "meridan: " << e.what() << "\n";
      return tools::kExitUsage;
    }
  }
  Session session;
  int result = 0;
  try {
    if (commands.getCmd->parsed()) {
      CheckNumbers(commands.get, false);
    } else if (commands.setCmd->parsed()) {
      CheckNumbers(commands.set, true);
    }
    session.Open(options, shellCmd->parsed() ? "shell" : CommandName(commands));
    if (shellCmd->parsed()) {
      result = RunShell(session);
    } else {
      result = RunCommand(session, commands, std::cout);
      session.Board().PrintLog();
    }
  } catch (const UsageError& e) {
    std::cerr << "meridan: " << e.what() << "\n";
    result = tools::kExitUsage;
  }
  // The log is written whatever the command's outcome.
  try {
    session.Board().WriteLogJson();
  } catch (const UsageError& e) {
    std::cerr << "meridan: " << e.what() << "\n";
    result = result == 0 ? tools::kExitUsage : result;
  }
  // A failure to save that the command reported already is not reported twice.
  if (const auto notSaved = session.Close(); notSaved && result != tools::kExitNotSaved) {
    ReportNotSaved(*notSaved);
    result = result == 0 ? tools::kExitNotSaved : result;
  }
  return result;
}

}  // namespace
}  // namespace meridan

int main(int argc, char** argv) {
  return tools::RunTool("meridan", meridan::Run, argc, argv);
}
