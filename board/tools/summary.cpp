// vboard-summary: prints what the virtual board holds (the built-in default board, a board
// directory or a profile file).
#include <cstdio>
#include <string>

#include <CLI/CLI.hpp>

#include "board/control.h"
#include "host/common/board_client.h"

int main(int argc, char** argv) {
  CLI::App app{"Prints a summary of the virtual board."};
  std::string board;
  app.add_option("--board", board,
                 "board directory (created from the default profile when missing) or profile "
                 ".json; the built-in default board when left out");
  // The macro returns from main by itself for --help or a bad argument, so no board has been
  // opened by then.
  CLI11_PARSE(app, argc, argv);

  VirtualBoard_SetClient("vboard-summary");
  if (VirtualBoard_Open(board.c_str()) != 0) {
    std::fprintf(stderr, "vboard-summary: %s\n", tools::BoardError().c_str());
    // Exit code 1 means that nothing was printed to stdout, because the board did not open.
    return 1;
  }
  const std::string summary = tools::BoardSummary();
  std::fputs(summary.c_str(), stdout);
  if (!summary.empty() && summary.back() != '\n') {
    std::fputc('\n', stdout);
  }
  // Closing can fail too. The summary is already on stdout by then, so exit code 4 tells a caller
  // that the output is there although the close failed.
  if (VirtualBoard_Close() != 0) {
    std::fprintf(stderr, "vboard-summary: %s\n", tools::BoardError().c_str());
    return 4;
  }
  return 0;
}
