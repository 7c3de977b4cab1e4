// The pages that describe the simulated board say what its code does: its settings, its
// violation texts and its control API each have one source in the code, and the pages are held
// to it here.
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <string>

#include "pages.h"
#include "quelm_sim.h"
#include "settings.h"
#include "violations.h"

namespace {

std::set<std::string> Matches(const std::string& text, const std::regex& pattern, int group = 0) {
  std::set<std::string> found;
  for (auto it = std::sregex_iterator(text.begin(), text.end(), pattern);
       it != std::sregex_iterator(); ++it) {
    found.insert((*it)[group].str());
  }
  return found;
}

// Every setting that `text` names anywhere is one of the table's.
void ExpectOnlySettings(const std::string& text, const char* where) {
  std::set<std::string> table;
  for (const auto& row : quelmsim::SettingRows())
    table.insert(row.name);
  for (const std::string& name : Matches(text, std::regex("QUELM_SIM_[A-Z0-9_]*[A-Z0-9]"))) {
    EXPECT_TRUE(table.count(name) == 1) << name << " is named in " << where << " but is no setting";
  }
}

TEST(SimulatedBoardPages, SettingsTableIsTheCodes) {
  const std::string page = ReadSourceFile("docs/simulated-board.md");
  EXPECT_EQ(PageSection(page, "settings"), quelmsim::SettingsMarkdown()) << kRegeneratePages;
  ExpectOnlySettings(page, "the page");
}

TEST(SimulatedBoardPages, RehearsalKitListsEverySettingThatAppliesOnWindows) {
  const std::string readme = ReadSourceFile("packaging/rehearsal/README.txt");
  const std::set<std::string> listed =
      Matches(readme, std::regex("^(QUELM_SIM_[A-Z0-9_]+)=", std::regex::multiline), 1);
  std::set<std::string> applies;
  for (const auto& row : quelmsim::SettingRows()) {
    if (row.onWindows) applies.insert(row.name);
  }
  EXPECT_EQ(SetDifference(listed, applies), "")
      << "packaging/rehearsal/README.txt lists a setting as a line that begins, in its first "
         "column, with NAME=; it must list exactly the rows of standins/quelmcomm/settings.cpp "
         "that apply on Windows";
  ExpectOnlySettings(readme, "README.txt");
}

// Each row sets a field of its own: a value set through one row changes what that row shows, and
// what no other row shows.
TEST(SimulatedBoardPages, EveryRowSetsAFieldOfItsOwn) {
  const auto rows = quelmsim::SettingRows();
  const quelmsim::Config defaults;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    quelmsim::SettingValue value;
    value.number = 1;
    value.list = {1};
    value.text = "x";
    quelmsim::Config set;
    row.field.set(set, value);
    EXPECT_NE(row.field.show(set), row.field.show(defaults));
    for (const auto& other : rows) {
      if (&other == &row) continue;
      EXPECT_EQ(other.field.show(set), other.field.show(defaults)) << other.name;
    }
  }
}

// The board reads its settings only through the table, and every row of it.
TEST(SimulatedBoardPages, EverySettingOfTheTableIsRead) {
  (void)quelmsim::ConfigFromEnvironment();
  EXPECT_EQ(quelmsim::SettingsNeverRead(), "");
}

TEST(SimulatedBoardPages, ViolationListIsTheCodes) {
  EXPECT_EQ(PageSection(ReadSourceFile("docs/simulated-board.md"), "violations"),
            quelmsim::ViolationsMarkdown())
      << kRegeneratePages;
}

TEST(SimulatedBoardPages, ControlApiListIsTheHeaders) {
  // The functions that quelm_sim.h declares: a type at the start of a line, a name, "(".
  const std::set<std::string> declared = Matches(
      ReadSourceFile("standins/quelmcomm/quelm_sim.h"),
      std::regex("^[A-Za-z][A-Za-z0-9_:<>, &]* &?([A-Z][A-Za-z]+)\\(", std::regex::multiline), 1);
  const std::set<std::string> listed =
      Matches(PageSection(ReadSourceFile("docs/simulated-board.md"), "control API"),
              std::regex("^- `quelmsim::([A-Za-z]+)`", std::regex::multiline), 1);
  EXPECT_FALSE(declared.empty());
  EXPECT_EQ(SetDifference(listed, declared), "") << "the page's control API list";
}

}  // namespace
