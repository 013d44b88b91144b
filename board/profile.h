// Board profiles: the JSON description of a board's initial state.
//
// The built-in default profile is the union of the fragments in board/profiles/default/ (one
// per device family, merged as a JSON merge patch). A user profile is merged over the default,
// so a profile only names what it changes, and `null` removes a default entry (an object key).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace vboard {

// A profile that cannot be used; the message names the file and the place.
class ProfileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Profile {
 public:
  Profile();
  explicit Profile(nlohmann::json data, std::string origin = "default profile");
  Profile(const Profile& other);
  Profile& operator=(const Profile& other);
  Profile(Profile&&) noexcept;
  Profile& operator=(Profile&&) noexcept;
  ~Profile();

  // The built-in default profile.
  static Profile Default();
  // Parses `text` (the contents of `origin`) and merges it over the default profile.
  static Profile Parse(const std::string& text, const std::string& origin);
  static Profile Load(const std::filesystem::path& file);

  const nlohmann::json& Json() const { return *data_; }
  nlohmann::json& Json() { return *data_; }
  const std::string& Origin() const { return origin_; }

  // Typed reads by JSON pointer ("/clock/tick_step_ms"). A missing key gives the fallback; a
  // value of the wrong type throws ProfileError naming the origin and the pointer. Numbers may
  // be JSON numbers or strings in decimal or 0x-hex.
  uint64_t U64(const std::string& pointer, uint64_t fallback) const;
  uint32_t U32(const std::string& pointer, uint32_t fallback) const;
  uint16_t U16(const std::string& pointer, uint16_t fallback) const;
  uint8_t U8(const std::string& pointer, uint8_t fallback) const;
  bool Bool(const std::string& pointer, bool fallback) const;
  std::string String(const std::string& pointer, const std::string& fallback) const;
  bool Has(const std::string& pointer) const;
  const nlohmann::json* Node(const std::string& pointer) const;

  // Parses a JSON value as an unsigned number (number or "0x.." / decimal string); throws
  // ProfileError mentioning `where`.
  uint64_t Number(const nlohmann::json& value, const std::string& where) const;
  // As Number, refusing a value of more than `bits` bits.
  uint64_t NumberOfWidth(const nlohmann::json& value, const std::string& where,
                         unsigned bits) const;
  [[noreturn]] void Fail(const std::string& where, const std::string& what) const;

  // An object keyed by numbers ("0x1F" or "31"), the shape of register files, pads, domains
  // and MSRs in a profile: each(key, value, where) for every entry that is not null, in the
  // object's order, `where` being the entry's pointer. A missing object calls nothing; any
  // other value than an object fails with `shape` ("expected an object of register: value"),
  // a key that is not a number fails naming the entry.
  using NumberedEntry =
      std::function<void(uint64_t key, const nlohmann::json& value, const std::string& where)>;
  void ForEachNumbered(const std::string& pointer, const std::string& shape,
                       const NumberedEntry& each) const;
  // The same for a map of byte values whose keys lie below `keyLimit`; a key or value out of
  // range fails with `outOfRange`.
  void ForEachByteValue(const std::string& pointer, const std::string& shape, uint64_t keyLimit,
                        const std::string& outOfRange,
                        const std::function<void(uint64_t key, uint8_t value)>& put) const;

 private:
  uint64_t Fitting(const std::string& pointer, uint64_t fallback, unsigned bits) const;
  // Held by pointer so that the board's headers need only the JSON library's declarations.
  std::unique_ptr<nlohmann::json> data_;
  std::string origin_;
};

// The built-in default profile as one JSON text (generated from the fragments at build time).
const char* DefaultProfileText();

// Parses JSON text; a syntax error is a ProfileError "<origin>: malformed JSON at line L,
// column C: <what>".
nlohmann::json ParseJson(const std::string& text, const std::string& origin);
// The whole of a file; ProfileError naming the file (and `what` it should be) otherwise.
std::string ReadTextFile(const std::filesystem::path& file, const std::string& what);
// "unknown key "bytez" (did you mean "bytes"?)": the nearest of `known`, or all of them.
std::string UnknownKeyText(const std::string& key, const std::vector<std::string>& known);

}  // namespace vboard
