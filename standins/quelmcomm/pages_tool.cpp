// quelm_sim_pages: writes the simulated board's tables into docs/simulated-board.md, between
// the page's markers, from the code's own tables. The unit tests hold the page to them.
//
//   quelm_sim_pages <docs/simulated-board.md>   rewrite the generated sections in place
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "settings.h"
#include "violations.h"

namespace {

bool Replace(std::string& page, const std::string& name, const std::string& text) {
  const std::size_t marker = page.find("<!-- " + name + ": ");
  if (marker == std::string::npos) return false;
  const std::size_t start = page.find('\n', marker) + 1;
  const std::size_t end = page.find("<!-- end of " + name + " -->", start);
  if (end == std::string::npos) return false;
  page.replace(start, end - start, text);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: quelm_sim_pages <docs/simulated-board.md>\n");
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  std::string page = text.str();
  if (!Replace(page, "settings", quelmsim::SettingsMarkdown()) ||
      !Replace(page, "violations", quelmsim::ViolationsMarkdown())) {
    std::fprintf(stderr, "quelm_sim_pages: %s lacks the settings or violations markers\n", argv[1]);
    return 1;
  }
  std::ofstream(argv[1], std::ios::binary) << page;
  return 0;
}
