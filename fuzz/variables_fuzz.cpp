// variables.json as the board reads it: any text is refused with a ProfileError or loaded; a
// loaded store saves to a text that loads back to the same store.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "board/firmware/variable_store.h"
#include "board/profile.h"
#include "board/variable_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  vboard::VariableStore store;
  try {
    vboard::LoadVariables(store, vboard::ParseJson(text, "variables.json"), "variables.json", "");
  } catch (const vboard::ProfileError&) {
    return 0;
  }
  const std::string saved = vboard::VariablesJson(store).dump(2);
  vboard::VariableStore again;
  try {
    vboard::LoadVariables(again, vboard::ParseJson(saved, "saved"), "saved", "");
  } catch (const vboard::ProfileError&) {
    std::abort();  // a store the board saved must load
  }
  if (again.All().size() != store.All().size()) std::abort();
  for (auto a = store.All().begin(), b = again.All().begin(); a != store.All().end(); ++a, ++b) {
    if (a->first != b->first || a->second.data != b->second.data ||
        a->second.attributes != b->second.attributes) {
      std::abort();
    }
  }
  return 0;
}
