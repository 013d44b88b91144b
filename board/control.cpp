#include "board/control.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>
#include "board/board.h"

namespace {

std::unique_ptr<vboard::Board> g_board;
std::string g_error;
bool g_echo = false;

size_t CopyOut(const std::string& text, char* buffer, size_t size) {
  if (buffer && size > 0) {
    const size_t n = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
  }
  return text.size();
}

void ApplyEcho(vboard::Board& board) {
  if (g_echo) {
    board.Debug().echo = [](const std::string& s) {
      std::fwrite(s.data(), 1, s.size(), stderr);
      std::fflush(stderr);
    };
  } else {
    board.Debug().echo = nullptr;
  }
}

vboard::Board& Current() {
  vboard::Board& board = vboard::Board::Active();
  return board;
}

}  // namespace

extern "C" {

int VirtualBoard_Open(const char* path) {
  VirtualBoard_Close();
  try {
    g_board = vboard::Board::Open(path ? path : "");
  } catch (const std::exception& e) {
    g_error = e.what();
    return -1;
  }
  vboard::Board::SetActive(g_board.get());
  ApplyEcho(*g_board);
  return 0;
}

void VirtualBoard_Close(void) {
  if (!g_board) return;
  try {
    g_board->Persist();
  } catch (const std::exception& e) {
    g_error = e.what();
  }
  if (vboard::Board::ActiveOrNull() == g_board.get()) vboard::Board::SetActive(nullptr);
  g_board.reset();
}

size_t VirtualBoard_Error(char* buffer, size_t size) {
  return CopyOut(g_error, buffer, size);
}

size_t VirtualBoard_DebugText(size_t from, char* buffer, size_t size) {
  return CopyOut(Current().Debug().All(from), buffer, size);
}

size_t VirtualBoard_DebugCount(void) {
  return Current().Debug().Texts().size();
}

void VirtualBoard_EchoDebug(int enabled) {
  g_echo = enabled != 0;
  ApplyEcho(Current());
}

size_t VirtualBoard_LogMark(void) {
  return Current().Log().Mark();
}

size_t VirtualBoard_LogText(size_t from, char* buffer, size_t size) {
  return CopyOut(Current().Log().Format(from), buffer, size);
}

size_t VirtualBoard_LogJson(size_t from, char* buffer, size_t size) {
  return CopyOut(Current().Log().Json(from).dump(), buffer, size);
}

size_t VirtualBoard_Summary(char* buffer, size_t size) {
  return CopyOut(Current().Summary(), buffer, size);
}

void VirtualBoard_AdvanceTime(uint32_t ms) {
  Current().Clock().Advance(ms);
}

uint32_t VirtualBoard_TimeMs(void) {
  return static_cast<uint32_t>(Current().Clock().Now());
}

}  // extern "C"
