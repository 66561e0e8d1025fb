/*
 * Tests PendingFile, which writes a product under a hidden temporary name in the product's own
 * folder and puts it at the final name only on commit(). Leaving its scope without commit must
 * remove the temporary and any "_exiftool_tmp" file beside it while the earlier product stays.
 * write_whole_file must replace a link at the final name instead of writing through it, and
 * remove_abandoned_temporaries must clear only temporaries whose process id names an ended
 * process. names_in and content list a folder and read a file for the checks, and ended_process
 * supplies such an id.
 */
#include "common/pending_file.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <set>
#include <string>

#include "common/error.hpp"
#include "common/messages.hpp"
#include "support/temp_dir.hpp"

namespace radcal {
namespace {

// A set of bare names, so comparisons ignore the order the directory yields them in.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

std::string content(const fs::path& file) {
  std::ifstream in(file);
  // The parentheses around the first iterator keep this from parsing as a function declaration;
  // the empty braces give the end-of-stream iterator. A file that cannot be opened reads as an
  // empty string.
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// The id of a process that has ended and been reaped.
pid_t ended_process() {
  // The child leaves through _exit at once, so no destructors or test hooks run in it; waitpid
  // reaps it, so the id names no live process.
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

TEST(PendingFile, CommitReplacesTheFinalFileInOneStep) {
  testing::TempDir dir;
  const fs::path product = dir / "KV730_0001_Multi.tif";
  std::ofstream(product) << "earlier run";
  {
    PendingFile pending(product);
    EXPECT_EQ(pending.path().parent_path(), dir.path());
    EXPECT_TRUE(is_pending_name(pending.path().filename().string()));
    // Written through the path, not write(), to show the temporary is an ordinary file in the
    // product's folder.
    std::ofstream(pending.path()) << "whole";
    // Until the commit the earlier product stands untouched.
    EXPECT_EQ(content(product), "earlier run");
    pending.commit();
  }
  EXPECT_EQ(content(product), "whole");
  // Only the final name is left: commit leaves no temporary behind.
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"KV730_0001_Multi.tif"});
}

TEST(PendingFile, LeavingWithoutCommitRemovesEveryTraceAndKeepsTheEarlierProduct) {
  testing::TempDir dir;
  const fs::path product = dir / "KV730_0001_Multi.tif";
  std::ofstream(product) << "earlier run";
  try {
    PendingFile pending(product);
    std::ofstream(pending.path()) << "half";
    // What a killed ExifTool leaves beside the file it rewrites.
    std::ofstream(pending.path().string() + "_exiftool_tmp") << "half";
    // Throwing out of the block runs the destructor without commit; it must remove both the
    // temporary and the ExifTool leftover.
    throw Error(product, "disk full");
  } catch (const Error&) {
  }
  EXPECT_EQ(content(product), "earlier run");
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"KV730_0001_Multi.tif"});
}

TEST(PendingFile, TemporaryNamesNeverLookLikeProducts) {
  testing::TempDir dir;
  for (const char* name :
       {"KV730_0001_Multi.tif", "KV730_0001_SIF.tif", "gps.txt", "DIS太阳入射辐照度.xls"}) {
    SCOPED_TRACE(name);
    PendingFile pending(dir / name);
    const std::string temporary = pending.path().filename().string();
    // The leading dot hides the temporary, and neither its prefix nor the whole name matches a
    // product's.
    EXPECT_EQ(temporary.front(), '.');
    EXPECT_FALSE(temporary.starts_with("KV730"));
    EXPECT_NE(temporary, name);
  }
  // Each uncommitted pending is destroyed at the end of its iteration, so nothing of the four is
  // left.
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(PendingFile, FolderThatCannotBeWrittenIsNamed) {
  testing::TempDir dir;
  try {
    // The temporary cannot be created in a folder that does not exist; the error names the final
    // path, not the temporary.
    PendingFile pending(dir / "missing" / "KV730_0001_Multi.tif");
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.file(), dir / "missing" / "KV730_0001_Multi.tif");
  }
}

TEST(PendingFile, AFailedRenameNamesTheProductAndLeavesNoTemporary) {
  testing::TempDir dir;
  // A folder that is not empty cannot be replaced by a file.
  const fs::path product = dir / "run.json";
  // The rename in commit fails on a non-empty folder, so the error must carry file_not_placed and
  // the product path.
  fs::create_directory(product);
  std::ofstream(product / "kept") << "x";
  try {
    PendingFile pending(product);
    pending.write("{}");
    pending.commit();
    FAIL() << "the rename onto a folder succeeded";
  } catch (const Error& e) {
    ASSERT_NE(e.message(), nullptr);
    EXPECT_EQ(e.message()->id, MessageId::file_not_placed);
    EXPECT_EQ(e.file(), product);
  }
  // The failed commit still removes its temporary, and the folder's contents are kept.
  EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"run.json"});
  EXPECT_EQ(names_in(product), std::set<std::string>{"kept"});
}

TEST(PendingFile, ALinkAtTheFinalNameIsReplacedNeverWrittenThrough) {
  testing::TempDir dir, elsewhere;
  const fs::path victim = elsewhere / "notes.txt";
  std::ofstream(victim) << "the operator's own file";
  for (const char* name : {"run.json", "质量报告.html"}) {
    SCOPED_TRACE(name);
    // Links are planted at the final name and at name plus ".partial"; the victim must keep its
    // text after every write.
    fs::create_symlink(victim, dir / name);
    // The fixed temporary names of earlier versions, planted as links too.
    fs::create_symlink(victim, dir / (std::string(name) + ".partial"));
    write_whole_file(dir / name, "whole");
    EXPECT_FALSE(fs::is_symlink(dir / name));
    EXPECT_EQ(content(dir / name), "whole");
  }
  EXPECT_EQ(content(victim), "the operator's own file");
}

// Someone who can write the folder swaps the temporary for a link, or for a file of their own,
// between its creation and the first write: nothing is written through either.
TEST(PendingFile, ATemporaryReplacedSinceItsCreationIsNotWrittenThrough) {
  for (const bool link : {true, false}) {
    SCOPED_TRACE(link ? "a link" : "another file");
    testing::TempDir dir, elsewhere;
    const fs::path victim = elsewhere / "notes.txt";
    std::ofstream(victim) << "kept";
    PendingFile pending(dir / "gps.txt");
    // The temporary is removed and another entry put at its name; write must notice the path no
    // longer holds the file the constructor created and throw.
    fs::remove(pending.path());
    if (link) {
      fs::create_symlink(victim, pending.path());
    } else {
      // A hard link shares the victim's inode, so writing through it would change the victim.
      fs::create_hard_link(victim, pending.path());
    }
    EXPECT_THROW(pending.write("written"), Error);
    EXPECT_EQ(content(victim), "kept");
  }
}

TEST(PendingFile, TwoWritersOfOneNameKeepTheirOwnTemporaries) {
  testing::TempDir dir;
  // Temporaries are unique per PendingFile, even for one final name in one process.
  PendingFile first(dir / "gps.txt"), second(dir / "gps.txt");
  EXPECT_NE(first.path(), second.path());
  first.write("first");
  second.write("second");
  // The first commit leaves the second temporary intact; the last commit decides the final text.
  first.commit();
  EXPECT_EQ(content(dir / "gps.txt"), "first");
  EXPECT_EQ(content(second.path()), "second");
  second.commit();
  EXPECT_EQ(content(dir / "gps.txt"), "second");
}

TEST(AbandonedTemporaries, OnlyThoseOfEndedProcessesAreRemoved) {
  testing::TempDir dir;
  const std::string dead = std::to_string(ended_process());
  const std::string alive = std::to_string(::getpid());
  // Removal takes a leading dot, the product's stem, ".partial-", the id of an ended process, a
  // dash and a suffix, then the extension, with or without "_exiftool_tmp". A live id, a missing
  // suffix or a missing dot keeps the file.
  const std::set<std::string> kept = {
      ".KV730_0001_Multi.partial-" + alive + "-a1B2c3.tif",  // a run still writing
      "KV730_0002_Multi.tif",                                // a product
      ".KV730_0003_Multi.partial-" + dead + ".tif",          // not our pattern
      "notes.partial-" + dead + "-a1B2c3.txt",               // not hidden: not ours
  };
  const std::set<std::string> removed = {
      ".KV730_0004_Multi.partial-" + dead + "-Zz9Yy8.tif",
      ".KV730_0004_Multi.partial-" + dead + "-Zz9Yy8.tif_exiftool_tmp",
      ".gps.partial-" + dead + "-000000.txt",
  };
  for (const auto& set : {kept, removed})
    for (const auto& name : set) std::ofstream(dir / name) << "x";
  remove_abandoned_temporaries(dir.path());
  EXPECT_EQ(names_in(dir.path()), kept);
}

}  // namespace
}  // namespace radcal
