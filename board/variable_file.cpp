/*
 * Converts firmware variables between their JSON form and the variable store, in both directions.
 * Loading checks each entry and gathers the results in a separate map, which replaces the store's
 * contents in one step at the end; the first bad entry throws with its JSON path. Saving goes the
 * other way: the store becomes JSON, which is written atomically, and only then is the store
 * marked as saved. What VariablesJson leaves out or renames, LoadVariables restores, so the two
 * must change together.
 */
#include "board/variable_file.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "board/bytes.h"
#include "board/persist.h"
#include "board/profile.h"

namespace vboard {

namespace {

// Unsigned number from a JSON number or a decimal / 0x-hex string; false when it is neither.
bool NumberOf(const nlohmann::json& value, uint64_t* out) {
  if (value.is_number_unsigned()) {
    *out = value.get<uint64_t>();
    return true;
  }
  // Reached by integers held as signed, for example a value built from an int. Fractions such as
  // 7.0 match neither integer test and are refused below.
  if (value.is_number_integer()) {
    if (value.get<int64_t>() < 0) {
      return false;
    }
    *out = static_cast<uint64_t>(value.get<int64_t>());
    return true;
  }
  if (!value.is_string()) {
    return false;
  }
  const std::string s = value.get<std::string>();
  // A bare "0x" is too short to count as hex, so it is read as decimal and refused at the 'x'.
  const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  const size_t first = hex ? 2 : 0;
  if (s.size() == first) {
    return false;
  }
  uint64_t v = 0;
  for (size_t i = first; i < s.size(); ++i) {
    const int d = hex ? HexDigit(s[i]) : (s[i] >= '0' && s[i] <= '9' ? s[i] - '0' : -1);
    // With v at most 2^60 - 1, v * 16 + 15 still fits in 64 bits, so the next step cannot wrap.
    // "0x12" goes 0, 1, 18.
    if (d < 0 || v > (UINT64_MAX >> 4)) {
      return false;
    }
    v = v * (hex ? 16 : 10) + static_cast<uint64_t>(d);
  }
  *out = v;
  return true;
}

}  // namespace

void LoadVariables(VariableStore& store, const nlohmann::json& variables, const std::string& origin,
                   const std::string& base) {
  auto fail = [&origin](const std::string& where, const std::string& what) {
    throw ProfileError(origin + ": " + where + ": " + what);
  };
  if (!variables.is_object()) {
    fail(base.empty() ? "/" : base, "expected an object keyed by variable name");
  }
  VariableStore::Variables loaded;
  for (const auto& [key, entry] : variables.items()) {
    // A null entry adds nothing to the map, so that variable is absent from the store after the
    // load.
    if (entry.is_null()) {
      continue;
    }
    const std::string where = base + "/" + key;
    if (!entry.is_object()) {
      fail(where, "expected {\"guid\", \"attributes\", \"size\", \"bytes\"}");
    }
    // Unknown fields are errors, so a misspelled "attributes" cannot silently leave the default in
    // force.
    static const std::vector<std::string> kKeys = {"name", "guid", "attributes", "size", "bytes"};
    for (const auto& [field, value] : entry.items()) {
      if (std::find(kKeys.begin(), kKeys.end(), field) == kKeys.end()) {
        fail(where + "/" + field, UnknownKeyText(field, kKeys));
      }
    }
    std::string name = key;
    if (entry.contains("name")) {
      if (!entry["name"].is_string()) {
        fail(where + "/name", "expected a string");
      }
      name = entry["name"].get<std::string>();
    }
    if (name.empty()) {
      fail(where, "a variable needs a name");
    }
    if (!entry.contains("guid") || !entry["guid"].is_string()) {
      fail(where + "/guid", "expected a GUID text");
    }
    Guid guid;
    // The parser's error does not carry this entry's place, so it is thrown again with the path in
    // front.
    try {
      guid = Guid::Parse(entry["guid"].get<std::string>());
    } catch (const ProfileError& e) {
      fail(where + "/guid", e.what());
    }
    // Stays 7 when the field is absent, since NumberOf writes its result only on success.
    uint64_t attributes = 7;
    if (entry.contains("attributes") &&
        (!NumberOf(entry["attributes"], &attributes) || attributes > 0xFFFFFFFFull)) {
      fail(where + "/attributes", "expected a 32-bit number");
    }
    uint64_t size = 0;
    // Size is required, and its limit is checked before the buffer is allocated. With size 0 no
    // offset is valid, so "bytes" must then be empty or absent.
    if (!entry.contains("size") || !NumberOf(entry["size"], &size) || size > 0x100000) {
      fail(where + "/size", "expected the variable's size in bytes (at most 1 MB)");
    }
    std::vector<uint8_t> data(static_cast<size_t>(size), 0);
    if (entry.contains("bytes")) {
      const nlohmann::json& bytes = entry["bytes"];
      if (!bytes.is_object()) {
        fail(where + "/bytes", "expected an object of offset: byte");
      }
      for (const auto& [offsetText, value] : bytes.items()) {
        uint64_t offset = 0;
        uint64_t byte = 0;
        // JSON keys are strings, so the key is wrapped as a JSON value to get the same decimal and
        // hex parsing: "0x30" is offset 48. If "48" is present as well, it wins, because keys are
        // visited in sorted order.
        if (!NumberOf(nlohmann::json(offsetText), &offset) || offset >= size) {
          fail(where + "/bytes/" + offsetText, "an offset inside the variable's size");
        }
        if (!NumberOf(value, &byte) || byte > 0xFF) {
          fail(where + "/bytes/" + offsetText, "expected a byte value");
        }
        data[static_cast<size_t>(offset)] = static_cast<uint8_t>(byte);
      }
    }
    // Name and GUID together form the key; of two entries that agree in both, the one visited
    // later stays.
    loaded[{WideName(name), guid}] =
        VariableStore::Variable{std::move(data), static_cast<uint32_t>(attributes)};
  }
  // Reached only when every entry has passed, so a load that throws on a bad entry leaves the
  // store as it was.
  store.Replace(std::move(loaded));
}

nlohmann::json VariablesJson(const VariableStore& store) {
  nlohmann::json out = nlohmann::json::object();
  for (const auto& [key, variable] : store.All()) {
    const std::string name = NarrowName(key.first);
    nlohmann::json entry = {{"guid", key.second.ToString()},
                            {"attributes", variable.attributes},
                            {"size", variable.data.size()}};
    nlohmann::json bytes = nlohmann::json::object();
    for (size_t i = 0; i < variable.data.size(); ++i) {
      // Zero bytes are left out because the loader fills with zeros: the data 0, 1, 0 becomes size
      // 3 with bytes {"1": 1}.
      if (variable.data[i] != 0) {
        bytes[std::to_string(i)] = variable.data[i];
      }
    }
    entry["bytes"] = std::move(bytes);
    // Two variables of one name under different GUIDs keep apart by their key (and a key that
    // some other variable's name took already gets a number).
    std::string slot = name;
    if (out.contains(slot)) {
      slot = name + " " + key.second.ToString();
      // Numbering starts at 2, so the third candidate key ends in " #2". The real name goes into
      // "name", which the loader prefers to the key.
      for (int n = 2; out.contains(slot); ++n) {
        slot = name + " " + key.second.ToString() + " #" + std::to_string(n);
      }
      entry["name"] = name;
    }
    out[slot] = std::move(entry);
  }
  return out;
}

void SaveVariables(VariableStore& store, const std::filesystem::path& directory) {
  if (!store.Changed()) {
    return;
  }
  WriteFileAtomically(directory / kVariablesFile, VariablesJson(store).dump(2) + "\n");
  // Comes after the write, so that if the write throws, the store still counts as changed and a
  // later save tries again.
  store.MarkSaved();
}

}  // namespace vboard
