// mkman TEMPLATE OUTPUT: writes the manual page, filling the template's
// SYNOPSIS, OPTIONS and EXIT STATUS sections from the program's own tables
// (and its version), so that the page and --help list the same options and
// exit codes. Run by the build.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "purge/manpage.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: mkman TEMPLATE OUTPUT\n", stderr);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "mkman: cannot read %s\n", argv[1]);
    return 1;
  }
  std::string tmpl((std::istreambuf_iterator<char>(in)), {});
  std::optional<std::string> page = quentox::FillManPage(tmpl);
  if (!page) {
    std::fprintf(stderr, "mkman: %s lacks one of the lines @SYNOPSIS@, @OPTIONS@, @EXIT_STATUS@\n", argv[1]);
    return 1;
  }
  std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
  out << *page;
  out.close();
  if (!out) {
    std::fprintf(stderr, "mkman: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
