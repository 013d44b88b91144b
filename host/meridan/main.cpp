// meridan: the settings plug-in on a (virtual) board, seen through the stand-in host.
//
//   meridan [--board PATH] list [--json] [--internal]
//   meridan [--board PATH] get ID [--value V] [--buffer-size N] [--json] [--internal]
//   meridan [--board PATH] set ID VALUE [--op N] [--buffer W,W,...] [--json] [--internal]
//   meridan [--board PATH] trace
//   meridan [--board PATH] shell
//
// --trace copies the plug-in's debug output to stderr as it happens; --log prints what the
// board saw during the command, --log-json FILE writes it as JSON.
#include <CLI/CLI.hpp>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/registry.h"
#include "host/common/board_client.h"
#include "host/meridan/console.h"
#include "host/meridan/plugin_view.h"
#include "host/zolin/zolin.h"

namespace meridan {
namespace {

using Json = nlohmann::ordered_json;

// Bad input: one line on stderr and a non-zero exit.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

constexpr size_t kMaxBufferBytes = 4096;
constexpr uint32_t kDefaultBufferBytes = 256;
constexpr uint32_t kMaxOptions = 4096;

std::string Hex8(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08X", value);
  return text;
}

std::optional<uint64_t> ParseUnsigned(std::string_view text) {
  int radix = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    radix = 16;
    text.remove_prefix(2);
  }
  if (text.empty()) {
    return std::nullopt;
  }
  uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, radix);
  if (error != std::errc() || end != text.data() + text.size()) {
    return std::nullopt;
  }
  return value;
}

// A 32-bit word: decimal or 0x-hex, a negative decimal as its two's complement.
uint32_t ParseWord(const std::string& text, const char* what) {
  std::string_view digits = text;
  const bool negative = !digits.empty() && digits[0] == '-';
  if (negative) {
    digits.remove_prefix(1);
  }
  const auto value = ParseUnsigned(digits);
  if (!value || (!negative && *value > 0xFFFFFFFFull) || (negative && *value > 0x80000000ull)) {
    throw UsageError(std::string("malformed ") + what + " \"" + text + "\"");
  }
  return negative ? static_cast<uint32_t>(0u - static_cast<uint32_t>(*value))
                  : static_cast<uint32_t>(*value);
}

uint32_t ParseId(const std::string& text) {
  const auto value = ParseUnsigned(text);
  if (!value || *value > 0xFFFFFFFFull) {
    throw UsageError("malformed item id \"" + text + "\"");
  }
  return static_cast<uint32_t>(*value);
}

std::string StatusNames(uint32_t status) {
  if (status == STATUS_PENDING) {
    return "PENDING";
  }
  if (status == STATUS_FAILED) {
    return "FAILED";
  }
  static const std::pair<uint32_t, const char*> kBits[] = {
      {STATUS_DONE, "DONE"},
      {STATUS_UNSUPPORTED, "UNSUPPORTED"},
      {STATUS_DEFAULT, "DEFAULT"},
      {STATUS_BUFFER_TOO_SMALL, "BUFFER_TOO_SMALL"},
      {STATUS_OUT_OF_RANGE, "OUT_OF_RANGE"},
  };
  std::string names;
  uint32_t rest = status;
  for (const auto& [bit, name] : kBits) {
    if ((status & bit) == 0) {
      continue;
    }
    if (!names.empty()) {
      names += '|';
    }
    names += name;
    rest &= ~bit;
  }
  if (rest != 0) {
    if (!names.empty()) {
      names += '|';
    }
    names += Hex8(rest);
  }
  return names;
}

const char* FormName(uint8_t form) {
  switch (form) {
    case ITEM_FORM_REGISTERED:
      return "registered";
    case ITEM_FORM_INTERNAL:
      return "internal";
    case ITEM_FORM_HIDDEN:
      return "hidden";
    default:
      return "unknown";
  }
}

// ---- the attached plug-in ----

struct GlobalOptions {
  std::string board;
  bool trace = false;
  bool log = false;
  std::string logJson;
};

// One item as the tool reaches it: through the host (registered) or through its slot.
struct ItemRef {
  ItemDescriptor descriptor{};
  std::optional<uint32_t> hostIndex;
  std::optional<BuiltItem> built;
};

class Session {
 public:
  void Open(const GlobalOptions& options) {
    if (VirtualBoard_Open(options.board.c_str()) != 0) {
      throw UsageError("cannot open board \"" + options.board + "\": " + tools::BoardError());
    }
    open_ = true;
    VirtualBoard_EchoDebug(options.trace ? 1 : 0);
    logStart_ = VirtualBoard_LogMark();
    logMark_ = logStart_;
    debugStart_ = VirtualBoard_DebugCount();
    if (Zolin_Attach() != 0) {
      throw UsageError("cannot attach the plug-in: " + tools::ControlText(Zolin_Error));
    }
  }
  void Close() {
    if (open_) {
      VirtualBoard_Close();
    }
    open_ = false;
  }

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
          throw UsageError("item " + Hex8(id) + " is " + FormName(ref.built->form) +
                           ", not registered (use --internal)");
        }
      }
    }
    throw UsageError("unknown item id " + Hex8(id));
  }

  std::string DebugText() const { return tools::BoardDebugText(debugStart_); }

  // The board's accesses since the previous call.
  std::string TakeLogText() {
    std::string text = tools::BoardLogText(logMark_);
    logMark_ = VirtualBoard_LogMark();
    return text;
  }
  std::string LogJson() const { return tools::BoardLogJson(logStart_); }

 private:
  bool open_ = false;
  size_t logStart_ = 0;
  size_t logMark_ = 0;
  size_t debugStart_ = 0;
};

// ---- list ----

Json OptionsJson(const ItemDescriptor& d) {
  if (d.options == nullptr) {
    return nullptr;
  }
  Json options = Json::array();
  for (uint32_t i = 0; i < d.count && i < kMaxOptions; ++i) {
    if (d.options[i] == nullptr) {
      options.push_back(nullptr);
    } else {
      options.push_back(d.options[i]);
    }
  }
  return options;
}

Json ItemJson(const ItemRef& ref, bool internal) {
  const ItemDescriptor& d = ref.descriptor;
  Json item;
  if (internal) {
    item["slot"] = ref.built->slot;
    item["form"] = FormName(ref.built->form);
  }
  item["id"] = Hex8(d.id);
  item["name"] = d.name != nullptr ? Json(d.name) : Json(nullptr);
  item["flags"] = Hex8(d.flags);
  item["defaultValue"] = d.defaultValue;
  item["base"] = Hex8(d.base);
  item["step"] = d.step;
  item["count"] = d.count;
  item["options"] = OptionsJson(d);
  item["minimum"] = d.minimum;
  item["maximum"] = d.maximum;
  return item;
}

std::string ItemLine(const ItemRef& ref, bool internal) {
  const ItemDescriptor& d = ref.descriptor;
  std::ostringstream line;
  if (internal) {
    line << "slot " << ref.built->slot << " " << FormName(ref.built->form) << " ";
  }
  line << Hex8(d.id) << " " << (d.name != nullptr ? "\"" + std::string(d.name) + "\"" : "-")
       << " flags=" << Hex8(d.flags) << " defaultValue=" << d.defaultValue
       << " base=" << Hex8(d.base) << " step=" << d.step << " count=" << d.count
       << " options=" << OptionsJson(d).dump() << " minimum=" << d.minimum
       << " maximum=" << d.maximum;
  return line.str();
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
  for (const ItemRef& ref : items) {
    out << ItemLine(ref, args.internal) << "\n";
  }
}

// ---- get / set ----

struct CallArgs {
  std::string id;
  std::string value;
  std::optional<std::string> bufferSize;  // get
  std::string op = "1";                   // set
  std::string buffer;                     // set: W,W,...
  bool hasBuffer = false;
  bool json = false;
  bool internal = false;
};

bool IsBufferItem(const ItemDescriptor& d) {
  return ItemKind(d.id) == ITEM_KIND_BUFFER;
}

void Call(Session& session, const CallArgs& args, bool write, std::ostream& out) {
  const ItemRef ref = session.Find(ParseId(args.id), args.internal);
  ItemStatus status{};
  status.value = args.value.empty() ? 0 : ParseWord(args.value, "value");
  std::vector<uint32_t> words;
  bool buffered = IsBufferItem(ref.descriptor);
  if (write) {
    status.operation = ParseWord(args.op, "operation");
    if (args.hasBuffer) {
      std::string_view rest = args.buffer;
      for (;;) {
        const size_t comma = rest.find(',');
        words.push_back(ParseWord(std::string(rest.substr(0, comma)), "buffer word"));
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
      size = ParseWord(*args.bufferSize, "buffer size");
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

  // Words the item filled (bufferSize bytes), never beyond the buffer given.
  const size_t filled = std::min<size_t>(status.bufferSize / 4, words.size());
  if (args.json) {
    Json result;
    result["id"] = Hex8(ref.descriptor.id);
    result["status"] = Hex8(status.status);
    result["value"] = status.value;
    result["bufferSize"] = status.bufferSize;
    if (buffered) {
      result["buffer"] =
          std::vector<uint32_t>(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(filled));
    }
    out << result.dump() << "\n";
    return;
  }
  out << Hex8(ref.descriptor.id) << " status " << Hex8(status.status) << " "
      << StatusNames(status.status) << " value " << status.value << " (" << Hex8(status.value)
      << ")";
  if (buffered) {
    out << " bufferSize " << status.bufferSize << " buffer [";
    for (size_t i = 0; i < filled; ++i) {
      out << (i ? " " : "") << Hex8(words[i]);
    }
    out << "]";
  }
  out << "\n";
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
};

void AddCommands(CLI::App& app, Commands& c) {
  c.listCmd = app.add_subcommand("list", "Every registered item with its descriptor");
  c.listCmd->add_flag("--json", c.list.json, "JSON output");
  c.listCmd->add_flag("--internal", c.list.internal,
                      "Every built item in chain order, with its slot and form");

  c.getCmd = app.add_subcommand("get", "Read one item through its callbacks");
  c.getCmd->add_option("ID", c.get.id, "Item id (decimal or 0x-hex)")->required();
  c.getCmd->add_option("--value", c.get.value, "Value word passed in (a selector)");
  c.getCmd->add_option("--buffer-size", c.get.bufferSize, "Bytes of buffer offered");
  c.getCmd->add_flag("--json", c.get.json, "JSON output");
  c.getCmd->add_flag("--internal", c.get.internal, "Reach any built item through its slot");

  c.setCmd = app.add_subcommand("set", "Write one item through its callbacks");
  c.setCmd->add_option("ID", c.set.id, "Item id (decimal or 0x-hex)")->required();
  c.setCmd->add_option("VALUE", c.set.value, "Value to write")->required();
  c.setCmd->add_option("--op", c.set.op, "Operation word (bit 0: apply), default 1");
  c.setCmd->add_option("--buffer", c.set.buffer, "Buffer words, comma-separated")
      ->each([&c](const std::string&) { c.set.hasBuffer = true; });
  c.setCmd->add_flag("--json", c.set.json, "JSON output");
  c.setCmd->add_flag("--internal", c.set.internal, "Reach any built item through its slot");

  c.traceCmd = app.add_subcommand("trace", "The plug-in's debug output of the attach");
}

void RunCommand(Session& session, const Commands& c, std::ostream& out) {
  if (c.listCmd->parsed()) {
    RunList(session, c.list, out);
  } else if (c.getCmd->parsed()) {
    Call(session, c.get, false, out);
  } else if (c.setCmd->parsed()) {
    Call(session, c.set, true, out);
  } else if (c.traceCmd->parsed()) {
    out << session.DebugText();
  }
  out.flush();
}

void FlushLog(Session& session, const GlobalOptions& options) {
  if (options.log) {
    std::cerr << session.TakeLogText() << std::flush;
  }
}

std::vector<std::string> SplitWords(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) {
    words.push_back(w);
  }
  return words;
}

// Commands line by line in one attached plug-in. Returns the exit code.
int RunShell(Session& session, const GlobalOptions& options) {
  const bool terminal = StdinIsTerminal();
  int result = 0;
  std::string line;
  while (ReadCommandLine("meridan> ", terminal, line)) {
    auto words = SplitWords(line);
    if (words.empty() || words[0][0] == '#') {
      continue;
    }
    if (words[0] == "exit" || words[0] == "quit") {
      break;
    }
    if (words[0] != "list" && words[0] != "get" && words[0] != "set" && words[0] != "trace" &&
        words[0] != "help" && words[0] != "--help") {
      std::cerr << "meridan: unknown command \"" << words[0] << "\" (list, get, set, trace)\n";
      result = 1;
      continue;
    }
    if (words[0] == "help") {
      words[0] = "--help";
    }
    CLI::App app{"meridan shell command", "meridan"};
    app.require_subcommand(1);
    Commands commands;
    AddCommands(app, commands);
    std::vector<std::string> reversed(words.rbegin(), words.rend());
    try {
      app.parse(reversed);
      RunCommand(session, commands, std::cout);
    } catch (const CLI::CallForHelp&) {
      std::cout << app.help();
    } catch (const CLI::CallForAllHelp&) {
      std::cout << app.help();
    } catch (const CLI::ParseError& e) {
      std::cerr << "meridan: " << e.what() << "\n";
      result = 1;
    } catch (const UsageError& e) {
      std::cerr << "meridan: " << e.what() << "\n";
      result = 1;
    }
    std::cout.flush();
    FlushLog(session, options);
  }
  return result;
}

int Run(int argc, char** argv) {
  UseBinaryStdout();
  CLI::App app{"The settings plug-in on a virtual board, through the stand-in host", "meridan"};
  app.require_subcommand(1);
  app.fallthrough();
  GlobalOptions options;
  app.add_option("--board", options.board,
                 "Board directory (state persists) or profile file; default board without");
  app.add_flag("--trace", options.trace, "Copy the plug-in's debug output to stderr");
  app.add_flag("--log", options.log, "Print the board's accesses to stderr after the command");
  app.add_option("--log-json", options.logJson, "Write the board's accesses as JSON to a file");
  Commands commands;
  AddCommands(app, commands);
  CLI::App* shellCmd = app.add_subcommand("shell", "Commands line by line from standard input");

  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp&) {
    std::cout << app.help();
    return 0;
  } catch (const CLI::CallForAllHelp&) {
    std::cout << app.help();
    return 0;
  } catch (const CLI::ParseError& e) {
    std::cerr << "meridan: " << e.what() << "\n";
    return 2;
  }
  // A subcommand's --help is answered by CLI11 with that subcommand's text above; here the
  // arguments are complete.
  Session session;
  int result = 0;
  try {
    session.Open(options);
    if (shellCmd->parsed()) {
      result = RunShell(session, options);
    } else {
      RunCommand(session, commands, std::cout);
      FlushLog(session, options);
    }
    if (!options.logJson.empty()) {
      std::ofstream file(options.logJson, std::ios::binary);
      if (!file) {
        throw UsageError("cannot write " + options.logJson);
      }
      file << session.LogJson() << "\n";
    }
  } catch (const UsageError& e) {
    std::cerr << "meridan: " << e.what() << "\n";
    result = 1;
  }
  session.Close();
  return result;
}

}  // namespace
}  // namespace meridan

int main(int argc, char** argv) {
  try {
    return meridan::Run(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "meridan: " << e.what() << "\n";
    return 1;
  }
}
