// update_pages: rewrites the generated sections of the pages, between their markers, from the
// stand-ins' own tables: the simulated board's settings and violations in
// docs/simulated-board.md, the Windows-services stand-in's settings in
// docs/windows-services-on-linux.md. The page tests hold the pages to the same tables.
//
//   update_pages <top of the tree>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "settings.h"
#include "violations.h"
#include "windows_services_settings.h"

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

// Rewrites the sections of one page; false, with the page untouched, when one is missing.
bool Rewrite(const std::string& path,
             const std::vector<std::pair<std::string, std::string>>& sections) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "update_pages: cannot read %s\n", path.c_str());
    return false;
  }
  std::ostringstream text;
  text << in.rdbuf();
  std::string page = text.str();
  for (const auto& [name, table] : sections) {
    if (!Replace(page, name, table)) {
      std::fprintf(stderr, "update_pages: %s lacks the markers of its %s section\n", path.c_str(),
                   name.c_str());
      return false;
    }
  }
  std::ofstream(path, std::ios::binary) << page;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: update_pages <top of the tree>\n");
    return 2;
  }
  const std::string top = argv[1];
  const bool board = Rewrite(
      top + "/docs/simulated-board.md",
      {{"settings", quelmsim::SettingsMarkdown()}, {"violations", quelmsim::ViolationsMarkdown()}});
  const bool services = Rewrite(top + "/docs/windows-services-on-linux.md",
                                {{"settings", windowsservices::SettingsMarkdown()}});
  return board && services ? 0 : 1;
}
