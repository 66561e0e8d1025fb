#include "capture/listing.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "common/error.hpp"
#include "common/messages.hpp"
#include "support/error_text.hpp"
#include "support/temp_dir.hpp"

namespace radcal {
namespace {

using testing::TempDir;

void touch(const fs::path& file) {
  std::ofstream(file) << "x";
}

std::vector<std::string> names(const Listing& listing) {
  std::vector<std::string> out;
  for (const auto& p : listing) out.push_back(p.filename().string());
  return out;
}

using Names = std::vector<std::string>;

TEST(Listing, OneExposureGivesFiveFilesInOffsetOrderAndThreeSingleBand) {
  TempDir dir;
  // Created out of order: the listing sorts.
  for (const char* name : {"KV730_0001_NIR02.tif", "KV730_0001_761nm.tif", "KV730_0001_NIR01.tif",
                           "KV730_0001_778nm.tif", "KV730_0001_750nm.tif"}) {
    touch(dir / name);
  }
  const Listing all = getFileName_KV730(dir.path());
  EXPECT_EQ(names(all),
            (Names{"KV730_0001_750nm.tif", "KV730_0001_761nm.tif", "KV730_0001_778nm.tif",
                   "KV730_0001_NIR01.tif", "KV730_0001_NIR02.tif"}));
  EXPECT_EQ(all.front(), dir.path() / "KV730_0001_750nm.tif");  // full paths
  EXPECT_EQ(names(getFileName_no_TR460(dir.path())),
            (Names{"KV730_0001_750nm.tif", "KV730_0001_761nm.tif", "KV730_0001_778nm.tif"}));
  EXPECT_EQ(getFileName_no_TR460(dir.path()), listing_for_mode(dir.path(), Mode::kThreeBand));
  EXPECT_EQ(all, listing_for_mode(dir.path(), Mode::kAllBand));
  EXPECT_TRUE(getFileName_KV730_Multi(dir.path()).empty());
}

// Which of the three listings take a name: all-band, three-band, stack.
struct NameCase {
  std::string name;
  bool all_band;
  bool three_band;
  bool stack;
};

TEST(Listing, NameTestsAreExactAndCaseSensitive) {
  const std::vector<NameCase> cases{
      {"KV730_0001_750nm.tif", true, true, false},
      {"KV730_0001_NIR01.tif", true, false, false},
      {"KV730_0001_NIR02.tif", true, false, false},
      {"KV730_0001_750nm.TIF", false, false, false},  // suffix in capitals
      {"kv730_0001_750nm.tif", false, false, false},  // model in lower case
      {"KV730_N001_750nm.tif", true, false, false},   // capital N before the band tag
      {"KV730_n001_750nm.tif", true, true, false},    // only a capital N drops it
      {"KV730_0001_Multi.tif", false, false, true},
      {"KV730_0001_NIR03.tif", false, false, false},
      {"KV730_0001_750nm.tif.bak", false, false, false},
      {"KV731_0001_750nm.tif", false, false, false},
      {"KV730m.tif", true, true, false},  // short names are judged, never read past their end
      {"KV7.tif", false, false, false},
      {".tif", false, false, false},
      {"error.log", false, false, false},
  };
  TempDir dir;
  for (const auto& c : cases) touch(dir / c.name);
  const auto all = names(getFileName_KV730(dir.path()));
  const auto three = names(getFileName_no_TR460(dir.path()));
  const auto stack = names(getFileName_KV730_Multi(dir.path()));
  const auto listed = [](const Names& listing, const std::string& name) {
    return std::find(listing.begin(), listing.end(), name) != listing.end();
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(listed(all, c.name), c.all_band);
    EXPECT_EQ(listed(three, c.name), c.three_band);
    EXPECT_EQ(listed(stack, c.name), c.stack);
  }
}

TEST(Listing, SubFoldersAreNeverListedNorSearched) {
  TempDir dir;
  fs::create_directory(dir / "KV730_0001_750nm.tif");
  fs::create_directory(dir / "KV730_0001_Multi.tif");
  fs::create_directory(dir / "sub");
  touch(dir / "sub" / "KV730_0002_750nm.tif");
  touch(dir / "KV730_0003_761nm.tif");
  EXPECT_EQ(names(getFileName_KV730(dir.path())), (Names{"KV730_0003_761nm.tif"}));
  EXPECT_EQ(names(getFileName_no_TR460(dir.path())), (Names{"KV730_0003_761nm.tif"}));
  EXPECT_TRUE(getFileName_KV730_Multi(dir.path()).empty());
}

TEST(Listing, ExposuresFollowEachOtherAndAMissingImageShiftsLaterGroups) {
  TempDir dir;
  for (const char* prefix : {"KV730_0002", "KV730_0001"}) {
    for (const char* tag : {"750nm", "761nm", "778nm", "NIR01", "NIR02"}) {
      touch(dir / (std::string(prefix) + "_" + tag + ".tif"));
    }
  }
  fs::remove(dir / "KV730_0001_778nm.tif");
  const auto groups = capture_groups(getFileName_KV730(dir.path()), Mode::kAllBand);
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0][2].filename(), "KV730_0001_NIR01.tif");
  EXPECT_EQ(groups[0][4].filename(), "KV730_0002_750nm.tif");
  ASSERT_EQ(groups[1].size(), 4u);  // the short last group is kept as it is
  EXPECT_EQ(groups[1][0].filename(), "KV730_0002_761nm.tif");
}

TEST(Listing, AMissingOrUnreadableFolderIsAnErrorNamingIt) {
  TempDir dir;
  const fs::path missing = dir / "no-such-flight";
  try {
    getFileName_KV730(missing);
    FAIL() << "no error";
  } catch (const Error& e) {
    EXPECT_NE(std::string(e.what()).find(missing.string()), std::string::npos) << e.what();
  }
  touch(dir / "a-file");
  EXPECT_THROW(getFileName_no_TR460(dir / "a-file"), Error);
  EXPECT_THROW(getFileName_KV730_Multi(fs::path(missing.string() + "/")), Error);
}

TEST(Listing, DerivedNames) {
  const fs::path file = fs::path("flight") / "KV730_0007_750nm.tif";
  EXPECT_EQ(band_tag(file), "750nm");
  EXPECT_EQ(band_tag("KV730_0001_(2024-06-21)_NIR02.tif"), "NIR02");
  EXPECT_EQ(capture_prefix(file), "KV730_0007");
  EXPECT_EQ(band_stack_name(file), "KV730_0007_Multi.tif");
  EXPECT_EQ(band_stack_name("KV730_0001_(2024-06-21)_750nm.tif"),
            "KV730_0001_(2024-06-21)Multi.tif");
  EXPECT_EQ(position_entry_name(file), "KV730_0007_SIF.tif");
  EXPECT_EQ(sif_image_name("out/KV730_0007_Multi.tif"), "KV730_0007_SIF.tif");
  EXPECT_EQ(workbook_row_name(file), "KV730_0007");
}

TEST(CheckCaptureGroup, EachBandOfTheModeExactlyOnceAtItsOffset) {
  const fs::path in = "/flight/in";
  const auto files = [&](std::initializer_list<const char*> names) {
    std::vector<fs::path> group;
    for (const char* n : names) group.push_back(in / (std::string(n) + ".tif"));
    return group;
  };
  const struct {
    const char* name;
    std::vector<fs::path> group;
    Mode mode;
    std::string message;  // empty: accepted
  } cases[] = {
      {"whole", files({"KV730_0002_750nm", "KV730_0002_761nm", "KV730_0002_778nm"}),
       Mode::kThreeBand, ""},
      {"whole, all-band",
       files({"KV730_0002_750nm", "KV730_0002_761nm", "KV730_0002_778nm", "KV730_0002_NIR01",
              "KV730_0002_NIR02"}),
       Mode::kAllBand, ""},
      {"short last group", files({"KV730_0002_750nm", "KV730_0002_761nm"}), Mode::kThreeBand,
       "/flight/in: capture group KV730_0002 has no 778nm file"},
      // One file missing moves the next exposure's first file in: the band is named, not the
      // double.
      {"shifted by a missing file",
       files({"KV730_0002_750nm", "KV730_0002_761nm", "KV730_0003_750nm"}), Mode::kThreeBand,
       "/flight/in: capture group KV730_0002 has no 778nm file"},
      {"doubled",
       files({"KV730_0002_750nm", "KV730_0002_750nm", "KV730_0002_761nm", "KV730_0002_778nm"}),
       Mode::kThreeBand,
       "/flight/in/KV730_0002_750nm.tif: the capture group has a second 750nm file (the first is "
       "/flight/in/KV730_0002_750nm.tif)"},
      {"mixed exposures", files({"KV730_0001_778nm", "KV730_0002_750nm", "KV730_0002_761nm"}),
       Mode::kThreeBand,
       "/flight/in/KV730_0001_778nm.tif: the capture group holds this file at place 1, where its "
       "750nm file belongs"},
      {"mosaic in three-band mode",
       files({"KV730_0002_750nm", "KV730_0002_761nm", "KV730_0002_NIR01"}), Mode::kThreeBand,
       "/flight/in/KV730_0002_NIR01.tif: capture group KV730_0002: band tag \"NIR01\" is none "
       "of the mode's bands"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      check_capture_group(c.group, c.mode, GroupKind::capture);
      EXPECT_EQ(c.message, "") << "accepted";
    } catch (const Error& e) {
      EXPECT_NE(english_text(e).find(c.message), std::string::npos) << english_text(e);
      EXPECT_NE(c.message, "");
    }
  }
  try {
    check_capture_group(files({"KV730_0009_750nm", "KV730_0009_750nm", "KV730_0009_778nm"}),
                        Mode::kThreeBand, GroupKind::panel);
    ADD_FAILURE() << "accepted";
  } catch (const Error& e) {
    EXPECT_EQ(english_text(e), "/flight/in: panel capture group KV730_0009 has no 761nm file");
    // The operator reads the Chinese text, with the whole path.
    EXPECT_EQ(std::string(e.what()), "标定板影像组KV730_0009缺少761nm波段影像：/flight/in");
  }
}

// A flight folder with files of the given names (their contents are never read here).
void write_flight(const fs::path& folder, std::initializer_list<const char*> prefixes,
                  Mode mode = Mode::kThreeBand) {
  fs::create_directories(folder);
  for (const char* prefix : prefixes) {
    for (const std::string& tag : group_band_tags(mode)) {
      touch(folder / (std::string(prefix) + "_" + tag + ".tif"));
    }
  }
}

// A missing file shifts every later group, so the groups it leaves short or mixed would send the
// operator to the wrong exposure: the refusal names the file that is not there, or what stands
// in its place.
TEST(CheckedCaptureGroups, NameTheFileAnExposureLacksOrTheFolderInItsPlace) {
  const struct {
    const char* name;
    void (*change)(const fs::path& in);
    MessageId id;
    const char* file;  // under the input folder; empty: the folder itself
    std::string band;
    std::string group;  // the message's detail
  } cases[] = {
      {"a file missing in the middle",
       [](const fs::path& in) { fs::remove(in / "KV730_0002_761nm.tif"); },
       MessageId::capture_file_missing, "KV730_0002_761nm.tif", "761nm", "KV730_0002"},
      // The first file of an exposure missing moves its 761 nm file to offset 0: a group that
      // holds every band once, out of place.
      {"the first file of an exposure missing",
       [](const fs::path& in) { fs::remove(in / "KV730_0002_750nm.tif"); },
       MessageId::capture_file_missing, "KV730_0002_750nm.tif", "750nm", "KV730_0002"},
      {"the last file missing", [](const fs::path& in) { fs::remove(in / "KV730_0003_778nm.tif"); },
       MessageId::capture_file_missing, "KV730_0003_778nm.tif", "778nm", "KV730_0003"},
      {"a folder named like a capture",
       [](const fs::path& in) {
         fs::remove(in / "KV730_0003_761nm.tif");
         fs::create_directory(in / "KV730_0003_761nm.tif");
       },
       MessageId::capture_file_is_folder, "KV730_0003_761nm.tif", "761nm", "KV730_0003"},
      {"long names",
       [](const fs::path& in) {
         write_flight(in, {"KV730_0001_(2024-06-22)"});
         fs::remove(in / "KV730_0001_(2024-06-22)_778nm.tif");
       },
       MessageId::capture_file_missing, "KV730_0001_(2024-06-22)_778nm.tif", "778nm",
       "KV730_0001_(2024-06-22)"},
      {"no capture file",
       [](const fs::path& in) {
         fs::remove_all(in);
         fs::create_directory(in);
       },
       MessageId::input_folder_no_captures, "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path in = dir / "in";
    write_flight(in, {"KV730_0001", "KV730_0002", "KV730_0003"});
    c.change(in);
    try {
      checked_capture_groups(in, Mode::kThreeBand);
      ADD_FAILURE() << "accepted";
    } catch (const Error& e) {
      ASSERT_TRUE(e.message()) << e.what();
      EXPECT_EQ(e.message()->id, c.id) << english_text(e);
      EXPECT_EQ(e.message()->file, *c.file ? in / c.file : in);
      EXPECT_EQ(e.message()->band, c.band);
      EXPECT_EQ(e.message()->detail, c.group);
    }
  }
  // A folder named like a capture beside whole exposures is no capture: it is never listed.
  TempDir dir;
  write_flight(dir / "in", {"KV730_0001"}, Mode::kAllBand);
  fs::create_directory(dir / "in" / "KV730_0002_761nm.tif");
  EXPECT_EQ(checked_capture_groups(dir / "in", Mode::kThreeBand).size(), 1u);
  EXPECT_EQ(checked_capture_groups(dir / "in", Mode::kAllBand).front().size(), 5u);
}

// Two days whose numbering restarted give exposures with the same capture prefix: their SIF
// images and gps.txt entries would share "KV730_0001_SIF.tif". Those that share a name get one of
// their own from the stack's name; the others keep the short one.
TEST(ProductNames, NamesSharedWithinARunAreReplacedByTheCapturesOwn) {
  const auto group = [](const std::string& stem) {
    return std::vector<fs::path>{"/in/" + stem + "750nm.tif", "/in/" + stem + "761nm.tif",
                                 "/in/" + stem + "778nm.tif"};
  };
  const std::vector<ProductNames> names =
      product_names({group("KV730_0001_(2024-06-21)_"), group("KV730_0001_(2024-06-22)_"),
                     group("KV730_0002_(2024-06-22)_")});
  ASSERT_EQ(names.size(), 3u);
  EXPECT_EQ(names[0].stack, "KV730_0001_(2024-06-21)Multi.tif");
  EXPECT_EQ(names[1].stack, "KV730_0001_(2024-06-22)Multi.tif");
  EXPECT_EQ(names[2].stack, "KV730_0002_(2024-06-22)Multi.tif");
  EXPECT_EQ(names[0].sif_image, "KV730_0001_(2024-06-21)_SIF.tif");
  EXPECT_EQ(names[1].sif_image, "KV730_0001_(2024-06-22)_SIF.tif");
  EXPECT_EQ(names[2].sif_image, "KV730_0002_SIF.tif");
  EXPECT_EQ(names[0].position_entry, "KV730_0001_(2024-06-21)_SIF.tif");
  EXPECT_EQ(names[1].position_entry, "KV730_0001_(2024-06-22)_SIF.tif");
  EXPECT_EQ(names[2].position_entry, "KV730_0002_SIF.tif");

  // Long names without the "(" layout share even their stack's short name.
  const std::vector<ProductNames> plain =
      product_names({group("KV730_0001_north_"), group("KV730_0001_south_")});
  EXPECT_EQ(plain[0].stack, "KV730_0001_north_Multi.tif");
  EXPECT_EQ(plain[1].stack, "KV730_0001_south_Multi.tif");
  EXPECT_EQ(plain[0].sif_image, "KV730_0001_north_SIF.tif");
  EXPECT_EQ(plain[1].position_entry, "KV730_0001_south_SIF.tif");

  // Standard names are never touched.
  const std::vector<ProductNames> standard =
      product_names({group("KV730_0001_"), group("KV730_0002_")});
  EXPECT_EQ(standard[1].stack, "KV730_0002_Multi.tif");
  EXPECT_EQ(standard[1].sif_image, "KV730_0002_SIF.tif");
  EXPECT_EQ(standard[1].position_entry, "KV730_0002_SIF.tif");
}

// The last guard: groups no name can tell apart (here the same first file twice) are refused
// before anything is written, naming the product and both groups.
TEST(ProductNames, GroupsThatStillShareANameAreRefusedNamingBoth) {
  try {
    product_names({{"/in/KV730_0001_750nm.tif"}, {"/in/KV730_0001_750nm.tif"}});
    ADD_FAILURE() << "accepted";
  } catch (const Error& e) {
    ASSERT_TRUE(e.message());
    EXPECT_EQ(e.message()->id, MessageId::product_names_collide);
    EXPECT_EQ(e.message()->file, "/in/KV730_0001_750nm.tif");
    EXPECT_EQ(e.message()->detail, "KV730_0001_Multi.tif, /in/KV730_0001_750nm.tif");
  }
}

TEST(Listing, WorkbookRowNameDropsTenCharactersNotTenBytes) {
  const struct {
    std::string name;
    std::string row;
  } cases[] = {
      {"KV730_0007_750nm.tif", "KV730_0007"},
      // "飞" is three bytes: a byte count would cut inside it.
      {"KV730_0007_\xe9\xa3\x9e"
       "750nm.tif",
       "KV730_0007_"},
      {"KV730_0007_\xe9\xa3\x9e\xe8\xa1\x8c"
       "50nm.tif",
       "KV730_0007_"},
      // A byte that is no UTF-8 counts as one character.
      {"KV730_0007\xff"
       "750nm.tif",
       "KV730_0007"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(workbook_row_name(fs::path("flight") / c.name), c.row);
  }
}

TEST(Listing, DerivedNamesOfTooShortNamesAreErrorsNamingTheFile) {
  for (const auto* name : {"750nm.tif", "KV730.tif"}) {
    SCOPED_TRACE(name);
    try {
      capture_prefix(name);
      FAIL() << "no error";
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(name), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(band_tag("nm.tif"), Error);
  EXPECT_THROW(band_stack_name("KV730_0001"), Error);
  EXPECT_THROW(band_stack_name("KV730_0001_(2024).tif"), Error);  // '(' layout, too short
  EXPECT_THROW(workbook_row_name("a.tif"), Error);
}

TEST(CreateDirectory, CreatesTheChainAndLeavesWhatExists) {
  TempDir dir;
  const fs::path deep = dir / "a" / "b" / "c";
  radcal::create_directory(deep);
  EXPECT_TRUE(fs::is_directory(deep));

  touch(deep / "kept.txt");
  radcal::create_directory(deep);
  EXPECT_TRUE(fs::exists(deep / "kept.txt"));

  touch(dir / "plain-file");
  radcal::create_directory(dir / "plain-file");  // a file there: nothing happens
  EXPECT_TRUE(fs::is_regular_file(dir / "plain-file"));

  EXPECT_THROW(radcal::create_directory(dir / "plain-file" / "below"), Error);
}

}  // namespace
}  // namespace radcal
