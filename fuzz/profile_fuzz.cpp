// Board profiles: any text is refused with a ProfileError (one message) or builds a board.
#include <cstddef>
#include <cstdint>
#include <string>

#include "board/board.h"
#include "board/profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  try {
    vboard::Board board(vboard::Profile::Parse(text, "p.json"));
    (void)board.Summary();
  } catch (const vboard::ProfileError&) {
  }
  return 0;
}
