// The bash completion the build writes: bash runs it as it would on a Tab,
// in a directory with a file and a subdirectory, and what it offers is
// compared with the program's option table.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "purge/options.h"
#include "support/run_program.h"
#include "support/tempdir.h"

namespace quentox {
namespace {

class CompletionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::ofstream(dir_.path() + "/night.log") << "x";
    std::filesystem::create_directory(dir_.path() + "/logs");
  }

  // What the completion offers for the words typed so far, the last one the
  // word under the cursor.
  std::set<std::string> Offered(const std::vector<std::string>& words) {
    std::string array;
    for (const std::string& w : words) array += " '" + w + "'";
    std::string script = "source '" + std::string(QUENTOX_COMPLETION) + "' || exit 9\n" +
                         "complete -p quentox >/dev/null || exit 8\n" + "COMP_WORDS=(" + array + ")\n" +
                         "COMP_CWORD=" + std::to_string(words.size() - 1) + "\n" +
                         "_quentox\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
    testing::ProgramResult r = testing::RunProgramIn("/bin/bash", {"-c", script}, {"PATH=/usr/bin:/bin"}, dir_.path());
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::set<std::string> offered;
    size_t start = 0;
    for (size_t end; (end = r.out.find('\n', start)) != std::string::npos; start = end + 1)
      if (end > start) offered.insert(r.out.substr(start, end - start));
    return offered;
  }

  testing::TempDir dir_;
};

TEST_F(CompletionTest, OffersEveryOptionOfTheTable) {
  std::set<std::string> longs, all;
  for (const OptionInfo& o : kOptionTable) {
    longs.insert(std::string(o.name));
    all.insert(std::string(o.name));
    if (o.short_name != '\0') all.insert(std::string("-") + o.short_name);
  }
  EXPECT_EQ(Offered({"quentox", "--"}), longs);
  EXPECT_EQ(Offered({"quentox", ""}), all);
  EXPECT_EQ(Offered({"quentox", "-"}), all);
  EXPECT_EQ(Offered({"quentox", "--dry"}), std::set<std::string>{"--dry-run"});
  EXPECT_EQ(Offered({"quentox", "-n", "--qu"}), std::set<std::string>{"--quiet"});
  EXPECT_EQ(Offered({"quentox", "--nothing-like-it"}), std::set<std::string>{});
}

TEST_F(CompletionTest, ArgumentsOfOptions) {
  const std::set<std::string> files{"logs", "night.log"};
  int with_argument = 0;
  for (const OptionInfo& o : kOptionTable) {
    if (o.argument.empty()) continue;
    ++with_argument;
    SCOPED_TRACE(std::string(o.name));
    const std::string name(o.name);
    if (o.argument.ends_with("FILE")) {
      EXPECT_EQ(Offered({"quentox", name, ""}), files);
      EXPECT_EQ(Offered({"quentox", name, "ni"}), std::set<std::string>{"night.log"});
      // --log=FILE: bash hands over "=" as a word of its own.
      EXPECT_EQ(Offered({"quentox", name, "="}), files);
      EXPECT_EQ(Offered({"quentox", name, "=", "ni"}), std::set<std::string>{"night.log"});
    } else if (o.id == OptionId::kUser) {
      EXPECT_EQ(Offered({"quentox", name, "roo"}), std::set<std::string>{"root"});
      EXPECT_EQ(Offered({"quentox", name, "=", "roo"}), std::set<std::string>{"root"});
    } else {
      // A pattern or a number: nothing to offer, not even the options.
      EXPECT_EQ(Offered({"quentox", name, ""}), std::set<std::string>{});
      EXPECT_EQ(Offered({"quentox", name, "--"}), std::set<std::string>{});
      EXPECT_EQ(Offered({"quentox", name, "="}), std::set<std::string>{});
    }
  }
  EXPECT_GE(with_argument, 2) << "--area and --log take arguments";
}

}  // namespace
}  // namespace quentox
