/*
 * Plants five kinds of thing at the log's path (a link to another file, a dangling link, a hard
 * link, a folder and a FIFO) and checks that check_log_file and write_to_log each throw an Error
 * carrying log_not_regular_file and the log's path. Afterwards the linked file keeps its text and
 * no file appears where the dangling link points.
 */
#include "products/error_log.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <functional>
#include <sstream>

#include "common/error.hpp"
#include "common/messages.hpp"
#include "support/temp_dir.hpp"

namespace radcal {
namespace {

namespace fs = std::filesystem;

// Reads the whole file into a string, so the victim's text can be compared after both calls have
// run.
std::string content(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Whatever stands at the log's name instead of a file of its own is refused before anything is
// written, and nothing reaches the file a link or a second name leads to.
TEST(ErrorLog, AnythingButAFileOfItsOwnIsRefusedAndNothingIsWrittenThroughIt) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& log, const fs::path& victim)> plant;
  };
  const Case cases[] = {
      {"a symbolic link to a file",
       [](auto& log, auto& victim) { fs::create_symlink(victim, log); }},
      {"a dangling symbolic link",
       [](auto& log, auto& victim) { fs::create_symlink(victim.string() + ".new", log); }},
      {"a hard link", [](auto& log, auto& victim) { fs::create_hard_link(victim, log); }},
      {"a folder", [](auto& log, auto&) { fs::create_directory(log); }},
      {"a FIFO", [](auto& log, auto&) { ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case gets fresh folders, and the victim lies in a separate one, so a plant from one
    // case never meets the next.
    testing::TempDir dir, elsewhere;
    const fs::path log = dir / "error.log";
    const fs::path victim = elsewhere / "notes.txt";
    std::ofstream(victim) << "the operator's own file\n";
    c.plant(log, victim);
    // Both entry points meet the same planted thing; the second runs even after the first has
    // refused.
    for (const auto& call : std::vector<std::function<void()>>{
             [&] { check_log_file(log); }, [&] { write_to_log("fallback", log); }}) {
      try {
        call();
        // Reaching here means the call returned without throwing.
        ADD_FAILURE() << "accepted";
      } catch (const Error& e) {
        ASSERT_NE(e.message(), nullptr) << e.what();
        EXPECT_EQ(e.message()->id, MessageId::log_not_regular_file);
        EXPECT_EQ(e.file(), log);
      }
    }
    EXPECT_EQ(content(victim), "the operator's own file\n");
    // The dangling link points at the victim's name plus ".new"; that file still being absent
    // shows nothing was created through the link.
    EXPECT_FALSE(fs::exists(victim.string() + ".new"));
  }
}

}  // namespace
}  // namespace radcal
