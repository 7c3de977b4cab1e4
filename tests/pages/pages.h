// Reading the tree's pages in the tests that hold them to the code. PROJECT_SOURCE_DIR is the
// top of the tree (tests/CMakeLists.txt).
#pragma once

#include <fstream>
#include <set>
#include <sstream>
#include <string>

// What a failing test of a generated section says.
inline constexpr char kRegeneratePages[] =
    "the page's generated sections are stale: run build/default/tools/update_pages .";

// The file at `relative` from the top of the tree; "" when it cannot be read.
inline std::string ReadSourceFile(const std::string& relative) {
  std::ifstream file(std::string(PROJECT_SOURCE_DIR) + "/" + relative, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The lines between "<!-- <name>: ... -->" and "<!-- end of <name> -->", or a text that says
// which marker is missing (and so matches no table).
inline std::string PageSection(const std::string& page, const std::string& name) {
  const std::size_t marker = page.find("<!-- " + name + ": ");
  if (marker == std::string::npos) return "(no " + name + " section)";
  const std::size_t start = page.find('\n', marker) + 1;
  const std::size_t end = page.find("<!-- end of " + name + " -->", start);
  if (end == std::string::npos) return "(no end of the " + name + " section)";
  return page.substr(start, end - start);
}

// What `listed` lacks and what it has in excess of `expected`, item by item, whatever the
// number: "" when they agree. A failing comparison of two sets then names every item.
inline std::string SetDifference(const std::set<std::string>& listed,
                                 const std::set<std::string>& expected) {
  std::string missing, extra;
  for (const std::string& item : expected) {
    if (listed.count(item) == 0) missing += " " + item;
  }
  for (const std::string& item : listed) {
    if (expected.count(item) == 0) extra += " " + item;
  }
  std::string difference;
  if (!missing.empty()) difference += "missing:" + missing;
  if (!extra.empty()) difference += std::string(difference.empty() ? "" : "; ") + "extra:" + extra;
  return difference;
}
