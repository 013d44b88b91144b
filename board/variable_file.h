// The variable store's JSON form: the profile's "variables" section and a board directory's
// variables.json, an object keyed by variable name (or by any key, with the name in "name"),
// each
//   {"guid": "...", "attributes": 7, "size": N, "bytes": {"21": 1, "0x30": "0x12"}}
// where bytes not named are 0.
#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "board/firmware/variable_store.h"

namespace vboard {

// Replaces the store's contents with `variables`; throws ProfileError naming `origin` and the
// place (JSON pointers below `base`).
void LoadVariables(VariableStore& store, const nlohmann::json& variables, const std::string& origin,
                   const std::string& base = "/variables");
nlohmann::json VariablesJson(const VariableStore& store);
// Saves the store as variables.json in the board directory when its contents differ from what
// was loaded or last saved; throws SaveError when it cannot.
void SaveVariables(VariableStore& store, const std::filesystem::path& directory);

}  // namespace vboard
