/*
 * Turns one parsed HTTP request into one response. Handle runs Admit first, which checks the Host
 * header, the header count and, for PUT and POST, the token and the page of origin; Route then
 * picks a handler by path and method, and Secure adds the common headers to refusals and answers
 * alike. Handlers validate what the request says and leave the board itself to BoardHost. Sampling
 * and flashing answer with a function that writes events later, after Handle has returned, so
 * whatever can be refused with a status is refused before that function is set. The count of open
 * streams is the state requests share here, guarded by its own mutex.
 */
#include "host/meridan/serve/api.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <random>

#include "flash/orveflash.h"
#include "host/meridan/item_json.h"
#include "host/meridan/readable.h"
#include "host/orveflash/flash_report.h"

namespace meridan::serve {

namespace {

using tools::Hex32;
using tools::UsageError;

constexpr size_t kMaxBufferWords = BoardHost::kMaxBufferBytes / 4;
constexpr size_t kDefaultLogLimit = 200;
constexpr size_t kMaxLogLimit = 2000;
constexpr const char* kTokenHeader = "x-meridan-token";
// Content-Security-Policy of the page: its own files only, requests to itself only.
constexpr const char* kPagePolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'";

// The cast to unsigned char matters: std::tolower is undefined for a negative char, and a header
// may hold bytes above 0x7F.
std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

Response JsonResponse(int status, const Json& body) {
  Response r;
  r.status = status;
  // An answer may quote what the request said (a path, a field's name), which need not be
  // UTF-8: such bytes are shown replaced.
  r.body = body.dump(-1, ' ', false, Json::error_handler_t::replace);
  return r;
}

// Equal texts, in a time that does not tell how much of them matched.
bool SameSecret(const std::string& given, const std::string& token) {
  // An empty configured token matches nothing, so a server set up without one refuses every write.
  // Texts of unequal length return early; from there the loop visits every byte and gathers the
  // differing bits with OR, with no early exit.
  if (token.empty() || given.size() != token.size()) {
    return false;
  }
  unsigned char differ = 0;
  for (size_t i = 0; i < token.size(); ++i) {
    differ |= static_cast<unsigned char>(given[i] ^ token[i]);
  }
  return differ == 0;
}

bool IsIpLiteral(const std::string& host) {
  unsigned char address[16];
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    return inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), address) == 1;
  }
  return inet_pton(AF_INET, host.c_str(), address) == 1;
}

// A word from a JSON number or a decimal/0x-hex string: -2^31 to 2^32 - 1.
uint32_t WordOf(const nlohmann::json& j, const std::string& what) {
  // The unsigned test has to come first, because the library's is_number_integer is true for
  // unsigned numbers too. A negative number wraps to its two's complement word, so -1 becomes
  // 0xFFFFFFFF. A number out of range, such as 4294967296, leaves its branch without returning and
  // reaches the last throw.
  if (j.is_number_unsigned()) {
    const auto v = j.get<uint64_t>();
    if (v <= UINT32_MAX) {
      return static_cast<uint32_t>(v);
    }
  } else if (j.is_number_integer()) {
    const auto v = j.get<int64_t>();
    if (v >= INT32_MIN && v <= static_cast<int64_t>(UINT32_MAX)) {
      return static_cast<uint32_t>(v);
    }
  } else if (j.is_string()) {
    return tools::ParseSignedWord(j.get<std::string>(), what.c_str());
  } else if (j.is_number_float()) {
    throw UsageError(what + " must be a whole number, not " + j.dump());
  } else {
    throw UsageError(what + " must be a number (or a decimal or 0x-hex text), not " + j.dump());
  }
  throw UsageError(what + " " + j.dump() + " does not fit in 32 bits");
}

std::optional<std::string> Param(const Request& request, const std::string& name) {
  const auto it = request.query.find(name);
  if (it == request.query.end()) {
    return std::nullopt;
  }
  return it->second;
}

// An unsigned query number; UsageError when it is malformed.
std::optional<uint64_t> NumberParam(const Request& request, const std::string& name,
                                    uint64_t limit) {
  const auto text = Param(request, name);
  if (!text) {
    return std::nullopt;
  }
  const auto value = tools::ParseUnsigned(*text);
  // An absent parameter gives nothing and the caller picks its default, but one that is present
  // and bad is an error and never falls back to that default.
  if (!value || *value > limit) {
    throw UsageError("malformed " + name + " \"" + *text + "\" (a number up to " +
                     std::to_string(limit) + ")");
  }
  return value;
}

// The HTTP status of an item's answer: 2xx only for DONE.
int HttpStatusOf(uint32_t status) {
  if (IsDone(status)) {
    return 200;
  }
  if (status == STATUS_PENDING) {
    return 504;  // the item gave up before answering (a lock it could not take)
  }
  if ((status & STATUS_UNSUPPORTED) != 0) {
    return 409;
  }
  if ((status & (STATUS_OUT_OF_RANGE | STATUS_BUFFER_TOO_SMALL)) != 0) {
    return 422;
  }
  return 502;  // FAILED: the hardware or the firmware failed
}

// Builds the answer for a read and a write alike. The value is decoded only when the item is DONE,
// since otherwise it was neither read nor written; a decoded text that comes out empty, as for
// buffer items, is sent as null.
Response ItemResponse(const ItemCall& call) {
  Json body = StatusJson(call.descriptor, call.status, call.words, call.buffered);
  const ItemDescriptor& d = call.descriptor;
  const std::string name = d.name != nullptr ? d.name : "";
  body["name"] = d.name != nullptr ? Json(name) : Json(nullptr);
  body["status_name"] = StatusNames(call.status.status);
  const std::string decoded = IsDone(call.status.status) ? ValueText(d, call.status.value) : "";
  body["decoded"] = decoded.empty() ? Json(nullptr) : Json(decoded);
  body["log"] = {{"from", call.logFrom}, {"to", call.logTo}};
  int status = HttpStatusOf(call.status.status);
  if (status != 200) {
    body["error"] = "item " + Hex32(d.id) + (name.empty() ? "" : " \"" + name + "\"") +
                    " answered " + StatusNames(call.status.status);
  }
  // A failed save outranks the item's own answer: even a DONE item gives 500, and the save error
  // replaces any error set above. The item's status and value stay in the body, so the client can
  // still see that the board took the call.
  if (call.notSaved) {
    body["saved"] = false;
    body["save_error"] = *call.notSaved;
    body["error"] = "the board's state was not saved: " + *call.notSaved;
    status = 500;
  }
  return JsonResponse(status, body);
}

// Frees a stream's place when the stream's answer is gone.
class StreamPlace {
 public:
  // Does not count up itself: the caller has already raised the count under the same mutex. The
  // destructor takes that mutex, so the last owner must not let go while holding it, and the mutex
  // and count must outlive every stream.
  StreamPlace(std::mutex& mutex, size_t& count) : mutex_(mutex), count_(count) {}
  ~StreamPlace() {
    std::lock_guard lock(mutex_);
    --count_;
  }
  StreamPlace(const StreamPlace&) = delete;
  StreamPlace& operator=(const StreamPlace&) = delete;

 private:
  std::mutex& mutex_;
  size_t& count_;
};

}  // namespace

std::optional<std::string> Request::Header(const std::string& lowerName) const {
  const auto it = headers.find(lowerName);
  if (it == headers.end()) {
    return std::nullopt;
  }
  return it->second;
}

Response ErrorResponse(int status, const std::string& message) {
  return JsonResponse(status, Json{{"error", message}});
}

// Each byte gives two digits, high half first, so the token is 64 characters long: 0x3A becomes
// "3a".
std::string NewToken() {
  std::random_device random;
  std::string token;
  static const char kDigits[] = "0123456789abcdef";
  for (int i = 0; i < 32; ++i) {
    const unsigned byte = random() & 0xFFu;
    token += kDigits[byte >> 4];
    token += kDigits[byte & 0xF];
  }
  return token;
}

Api::Api(BoardHost& host, SampleFeed& feed, ApiConfig config, std::vector<PageFile> page)
    : host_(host), feed_(feed), config_(std::move(config)), page_(std::move(page)) {}

// Splits the header into host and port, then compares both with what the server listens on. A
// header without a port means 80, the HTTP default, so it matches only a server on port 80.
bool Api::HostAllowed(const std::string& hostHeader) const {
  std::string host = Lower(hostHeader);
  uint64_t port = 80;
  const size_t colon = host.rfind(':');
  // The last colon starts a port only if no bracket closes after it. "[::1]:8750" splits into
  // "[::1]" and 8750, while in "[::1]" the last colon belongs to the address and the port stays
  // 80.
  if (colon != std::string::npos && host.find(']', colon) == std::string::npos) {
    const auto p = tools::ParseUnsigned(host.substr(colon + 1));
    // ParseUnsigned also reads hex, which is no way to write a port, so a 0x prefix is refused
    // here. The text is already in lower case, which covers 0X too.
    if (!p || host.substr(colon + 1).rfind("0x", 0) == 0) {
      return false;
    }
    port = *p;
    host.resize(colon);
  }
  if (port != config_.port) {
    return false;
  }
  // An IPv6 listen address is configured without brackets but arrives with them in a Host header,
  // so they are added before comparing: "::1" is matched as "[::1]".
  const std::string listen = Lower(config_.listen);
  const std::string listenShown =
      listen.find(':') != std::string::npos ? "[" + listen + "]" : listen;
  if (host == "localhost" || host == listenShown) {
    return true;
  }
  // Listening on every address, the server is reached by any of them; a name could be rebound,
  // an address cannot.
  const bool wildcard = listen == "0.0.0.0" || listen == "::";
  return wildcard && IsIpLiteral(host);
}

// Asks for the token first and for the browser's origin headers after it, so a request without the
// right token gets 401 whatever page it came from. The server's own token header takes precedence;
// Authorization is looked at only when that header is absent.
std::optional<Response> Api::RefuseWrite(const Request& request) const {
  std::optional<std::string> given = request.Header(kTokenHeader);
  if (!given) {
    if (const auto auth = request.Header("authorization")) {
      // The scheme name is compared without regard to case, but the token after it is taken as it
      // stands. Taking the rest from position 7 cannot throw, because seven characters have just
      // matched.
      if (Lower(auth->substr(0, 7)) == "bearer ") {
        given = auth->substr(7);
      }
    }
  }
  if (!given) {
    Response r = ErrorResponse(401,
                               "a write needs the server's token (Authorization: Bearer TOKEN); "
                               "the URL the server printed at its start holds it");
    r.headers.emplace_back("WWW-Authenticate", "Bearer");
    return r;
  }
  if (!SameSecret(*given, config_.token)) {
    Response r = ErrorResponse(401, "wrong token");
    r.headers.emplace_back("WWW-Authenticate", "Bearer error=\"invalid_token\"");
    return r;
  }
  // A browser names the page a request comes from; only this server's own page may write.
  if (const auto origin = request.Header("origin")) {
    const std::string own = "http://" + Lower(request.Header("host").value_or(""));
    if (Lower(*origin) != own) {
      return ErrorResponse(403, "a write from the page at " + *origin +
                                    " is refused: only this server's own page may write");
    }
  }
  if (const auto site = request.Header("sec-fetch-site"); site && *site != "same-origin") {
    return ErrorResponse(403, "a write from another site (" + *site + ") is refused");
  }
  return std::nullopt;
}

std::optional<Response> Api::Admit(const Request& request) const {
  const auto host = request.Header("host");
  if (!host) {
    return ErrorResponse(400, "a request needs a Host header");
  }
  if (!HostAllowed(*host)) {
    // A name that resolves to this machine only lately (DNS rebinding) reaches no handler.
    return ErrorResponse(403, "Host \"" + *host + "\" is not this server's address");
  }
  if (request.headers.size() > kMaxHeaders) {
    return ErrorResponse(431, "a request has at most " + std::to_string(kMaxHeaders) + " headers");
  }
  // Only PUT and POST count as writes here. Other methods go on to Route, which serves GET and
  // HEAD and answers the rest with 405 or 404, so a new method that changes something must be
  // added to this test as well.
  if (request.method == "PUT" || request.method == "POST") {
    return RefuseWrite(request);
  }
  return std::nullopt;
}

Response Api::Handle(const Request& request) {
  Response r;
  if (auto refused = Admit(request)) {
    r = std::move(*refused);
  } else {
    // This try covers the handlers but not the stream functions they return, which run after
    // Handle is done. Parsing that may throw UsageError therefore belongs in the handler, where it
    // still becomes a 400.
    try {
      r = Route(request);
    } catch (const UsageError& e) {
      r = ErrorResponse(400, e.what());
    } catch (const std::exception& e) {
      // Nothing a request says may end the server; the fuzz target treats this as a fault.
      r = ErrorResponse(500, std::string("internal error: ") + e.what());
    }
  }
  Secure(r);
  return r;
}

// Headers are appended, not replaced, so a second call on the same response would send them twice.
// Event streams are left out of no-store because their handlers set a Cache-Control of their own.
void Api::Secure(Response& r) {
  r.headers.emplace_back("X-Content-Type-Options", "nosniff");
  r.headers.emplace_back("Referrer-Policy", "no-referrer");
  r.headers.emplace_back("X-Frame-Options", "DENY");
  if (r.type.rfind("text/html", 0) == 0) {
    r.headers.emplace_back("Content-Security-Policy", kPagePolicy);
  }
  if (!r.stream && r.type == "application/json") {
    r.headers.emplace_back("Cache-Control", "no-store");
  }
}

Response Api::Route(const Request& request) {
  const std::string& path = request.path;
  const std::string& method = request.method;
  // HEAD is routed as GET and gets the same response, body included.
  const bool get = method == "GET" || method == "HEAD";
  auto wrongMethod = [&](const char* allowed) {
    Response r = ErrorResponse(405, method + " is not served at " + path + " (" + allowed + ")");
    r.headers.emplace_back("Allow", allowed);
    return r;
  };
  if (path.rfind("/api/", 0) != 0) {
    return get ? Page(path) : wrongMethod("GET");
  }
  constexpr std::string_view kItems = "/api/items";
  if (path == kItems) {
    return get ? Items(request, "") : wrongMethod("GET");
  }
  if (path.rfind("/api/items/", 0) == 0) {
    // The rest is what follows "/api/items/", an id or a name. A GET with nothing after the slash
    // lists all items, as "/api/items" does.
    const std::string rest = path.substr(kItems.size() + 1);
    if (get) {
      return Items(request, rest);
    }
    return method == "PUT" ? PutItem(request, rest) : wrongMethod("GET, PUT");
  }
  if (path == "/api/readings") {
    return get ? Readings() : wrongMethod("GET");
  }
  if (path == "/api/stream") {
    return get ? Stream(request) : wrongMethod("GET");
  }
  if (path == "/api/board") {
    return get ? JsonResponse(200, host_.Board()) : wrongMethod("GET");
  }
  if (path == "/api/log") {
    return get ? Log(request) : wrongMethod("GET");
  }
  if (path == "/api/firmware") {
    return get ? JsonResponse(200, host_.Firmware()) : wrongMethod("GET");
  }
  if (path == "/api/firmware/check" || path == "/api/firmware/update") {
    return method == "POST" ? Flash(request, path == "/api/firmware/update") : wrongMethod("POST");
  }
  return ErrorResponse(404, "nothing is served at " + path);
}

Response Api::Items(const Request& request, const std::string& rest) {
  if (rest.empty()) {
    return JsonResponse(200, Json{{"items", host_.Items()}});
  }
  const auto index = host_.Find(rest);
  if (!index) {
    return ErrorResponse(404, "no registered item has the id or name \"" + rest + "\"");
  }
  // The value given with a read is placed in the status before the item is called, with 0 when the
  // query has none. A negative number is accepted, as in a write.
  const uint32_t value =
      Param(request, "value") ? tools::ParseSignedWord(*Param(request, "value"), "value") : 0;
  std::optional<uint32_t> bufferBytes;
  if (const auto size = NumberParam(request, "buffer_size", BoardHost::kMaxBufferBytes)) {
    bufferBytes = static_cast<uint32_t>(*size);
  }
  return ItemResponse(host_.Get(*index, value, bufferBytes));
}

// Checks the whole body before looking up the item, and the item before calling it, so a request
// with any bad field changes nothing on the board. The size is checked before parsing to bound the
// work a body can cause.
Response Api::PutItem(const Request& request, const std::string& rest) {
  if (request.body.size() > kMaxJsonBody) {
    return ErrorResponse(413,
                         "a JSON body holds at most " + std::to_string(kMaxJsonBody) + " bytes");
  }
  nlohmann::json body;
  try {
    body = nlohmann::json::parse(request.body);
  } catch (const nlohmann::json::parse_error& e) {
    return ErrorResponse(400, "malformed JSON body (at byte " + std::to_string(e.byte) + ")");
  }
  if (!body.is_object()) {
    return ErrorResponse(400, "the body must be a JSON object {\"value\": ...}");
  }
  ItemWrite write;
  bool hasValue = false;
  for (const auto& [key, v] : body.items()) {
    if (key == "value") {
      write.value = WordOf(v, "value");
      hasValue = true;
    } else if (key == "operation") {
      write.operation = WordOf(v, "operation");
    } else if (key == "buffer") {
      if (!v.is_array()) {
        return ErrorResponse(400, "buffer must be an array of words");
      }
      if (v.size() > kMaxBufferWords) {
        return ErrorResponse(
            400, "buffer too long: at most " + std::to_string(kMaxBufferWords) + " words");
      }
      // The buffer is created before its words are added, so that "buffer": [] still counts as a
      // buffer of no words. Leaving the field out means no buffer at all, and BoardHost::Set
      // treats the two differently.
      write.buffer.emplace();
      for (const auto& word : v) {
        write.buffer->push_back(WordOf(word, "buffer word"));
      }
    } else {
      // An unknown field is refused instead of ignored, so a misspelt "operation" cannot turn into
      // a write with the default operation.
      return ErrorResponse(400, "unknown field \"" + key + "\" (value, operation, buffer)");
    }
  }
  if (!hasValue) {
    return ErrorResponse(400, "the body needs a \"value\"");
  }
  const auto index = host_.Find(rest);
  if (!index) {
    return ErrorResponse(404, "no registered item has the id or name \"" + rest + "\"");
  }
  return ItemResponse(host_.Set(*index, write));
}

Response Api::Readings() {
  return JsonResponse(200, host_.Readings());
}

Response Api::Log(const Request& request) {
  const size_t since = NumberParam(request, "since", SIZE_MAX).value_or(0);
  const size_t limit = NumberParam(request, "limit", kMaxLogLimit).value_or(kDefaultLogLimit);
  return JsonResponse(200, host_.Log(since, limit, Param(request, "kind").value_or("")));
}

Response Api::Stream(const Request& request) {
  // Zero, also the default, means a stream without an end: the count sent is raised before it is
  // compared, so it does not equal zero.
  const uint64_t samples = NumberParam(request, "samples", UINT32_MAX).value_or(0);
  uint64_t after = 0;
  // A browser's event source sends the id of the last event it got when it reconnects, so the
  // stream goes on after that sample instead of starting afresh.
  if (const auto last = request.Header("last-event-id")) {
    const auto n = tools::ParseUnsigned(*last);
    if (!n) {
      return ErrorResponse(400, "malformed Last-Event-ID \"" + *last + "\"");
    }
    after = *n;
  } else {
    // A new client starts with the latest sample.
    const uint64_t latest = feed_.Latest();
    // One is taken off so that the latest sample itself is sent at once: with 7 as the latest, the
    // feed is asked for what comes after 6. With no sample yet, 0 is kept, as subtracting would
    // wrap round.
    after = latest > 0 ? latest - 1 : 0;
  }
  std::shared_ptr<StreamPlace> place;
  {
    // The limit is tested and the place taken under one lock, so two requests cannot both take the
    // last place. The place is shared because std::function needs a copyable callable and
    // StreamPlace cannot be copied; the count drops when the last copy of the function goes.
    std::lock_guard lock(streamsMutex_);
    if (streams_ >= kMaxStreams) {
      return ErrorResponse(503, "already " + std::to_string(kMaxStreams) +
                                    " streams open; try again when one has closed");
    }
    ++streams_;
    place = std::make_shared<StreamPlace>(streamsMutex_, streams_);
  }
  Response r;
  r.type = "text/event-stream";
  r.headers.emplace_back("Cache-Control", "no-cache");
  SampleFeed& feed = feed_;
  // Waits two sampling intervals, held between 1 and 15 seconds: an interval of 1000 ms gives
  // 2000, 250 gives 1000 and 10000 gives 15000. This is also how long a silent feed goes between
  // pings.
  const auto wait =
      std::chrono::milliseconds(std::clamp<uint32_t>(config_.intervalMs * 2, 1000, 15000));
  r.stream = [place, &feed, after, samples, wait](EventSink& sink) mutable {
    uint64_t sent = 0;
    while (samples == 0 || sent < samples) {
      const auto batch = feed.After(after, wait);
      if (batch.empty()) {
        // An empty batch means the wait ran out or the feed was stopped. The ping is how a
        // departed client is noticed while no samples come; it carries no id and does not count
        // towards the samples asked for.
        if (feed.Stopped() || !sink.Send("ping", "{}", std::nullopt)) {
          return;
        }
        continue;
      }
      for (const auto& [number, sample] : batch) {
        if (!sink.Send("", sample, number)) {
          return;
        }
        after = number;
        if (++sent == samples) {
          return;
        }
      }
    }
  };
  return r;
}

// Serves both check and update. Refusals come as plain error statuses; once the stream is set the
// status is 200, and whether the module accepted the capsule is told only in the final "result"
// event.
Response Api::Flash(const Request& request, bool update) {
  const uint32_t caller = Param(request, "caller")
                              ? tools::ParseWord(*Param(request, "caller"), "caller id")
                              : BoardHost::kDefaultCaller;
  const uint32_t flags =
      Param(request, "flags") ? tools::ParseWord(*Param(request, "flags"), "flags") : 0;
  if (update && (flags & orveflash::UF_CHECK_ONLY) != 0) {
    return ErrorResponse(400, "update does not take the check-only flag 0x80000000 (use check)");
  }
  if (request.body.size() > kMaxCapsuleBody) {
    return ErrorResponse(
        413, "a capsule upload holds at most " + std::to_string(kMaxCapsuleBody) + " bytes");
  }
  // The module cannot know the buffer's length: a short capsule never reaches it.
  if (request.body.size() < orveflash_tool::kCapsuleFileSize) {
    return ErrorResponse(400, "the capsule has " + std::to_string(request.body.size()) +
                                  " bytes; a capsule holds at least 0x1001000 (the 4 KB header "
                                  "and the 16 MB image)");
  }
  // The stream runs after this call returns, when the request may be gone, so the capsule is
  // copied. It is shared so that copying the function does not copy 16 MB again.
  auto capsule = std::make_shared<std::vector<uint8_t>>(request.body.begin(), request.body.end());
  Response r;
  r.type = "text/event-stream";
  r.headers.emplace_back("Cache-Control", "no-cache");
  BoardHost& host = host_;
  r.stream = [capsule, &host, update, caller, flags](EventSink& sink) {
    // The run goes on to its end when the client leaves: a flash is never left half written.
    bool listening = true;
    const auto progress = [&](const Json& line) {
      // After the first failed send the flag stays false and the sink is not called again, while
      // the flash keeps running.
      listening = listening && sink.Send("progress", line.dump(), std::nullopt);
    };
    const Json result = host.Flash(update, *capsule, caller, flags, progress);
    if (listening) {
      sink.Send("result", result.dump(), std::nullopt);
    }
  };
  return r;
}

// Looks the path up in the built-in list by exact match and never touches the file system, so a
// path with ".." in it simply finds nothing.
Response Api::Page(const std::string& path) {
  const std::string wanted = path == "/" ? "/index.html" : path;
  for (const PageFile& file : page_) {
    if (wanted == file.path) {
      Response r;
      r.type = file.type;
      r.body.assign(reinterpret_cast<const char*>(file.data), file.size);
      return r;
    }
  }
  return ErrorResponse(404, "nothing is served at " + path);
}

}  // namespace meridan::serve
