#include "products/exiftool_placement.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <opencv2/imgcodecs.hpp>
#include <optional>
#include <string>

#include "common/error.hpp"
#include "products/exiftool_process.hpp"
#include "support/temp_dir.hpp"

namespace radcal {
namespace {

constexpr uid_t kOtherUser = 65534;  // nobody

// Points the temporary directory at `folder` for the life of the object.
class TemporaryDirectoryAt {
 public:
  explicit TemporaryDirectoryAt(const fs::path& folder) {
    if (const char* old = std::getenv("TMPDIR")) saved_ = old;
    ::setenv("TMPDIR", folder.c_str(), 1);
  }
  ~TemporaryDirectoryAt() {
    if (saved_) {
      ::setenv("TMPDIR", saved_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

 private:
  std::optional<std::string> saved_;
};

// A configuration that leaves `marker` behind when ExifTool runs it.
void plant_config(const fs::path& config, const fs::path& marker) {
  std::ofstream(config) << "open(my $f, '>', '" << marker.string() << "'); close $f; 1;\n";
}

bool ran_with(const fs::path& config, const fs::path& tiff) {
  ExifToolProcess exiftool("exiftool", config);
  return exiftool.execute({"-s3", "-ImageWidth", tiff.string()}).status == 0;
}

// Another user's configuration in the places a run looks for one is never handed to ExifTool,
// whether it lies in the shared temporary directory or beside the program.
TEST(ExifToolPlacement, ConfigurationAnotherUserCouldHaveWrittenIsNeverUsed) {
  const std::string own = "radcal-" + std::to_string(::getuid());
  const struct {
    const char* what;
    bool needs_root;  // only root can give a folder to another user
    void (*plant)(const fs::path& temp, const fs::path& marker);
  } cases[] = {
      {"folder of another user", true,
       [](const fs::path& temp, const fs::path& marker) {
         const auto folder = temp / ("radcal-" + std::to_string(::getuid()));
         fs::create_directory(folder);
         plant_config(folder / "exiftool_config", marker);
         ASSERT_EQ(::chown(folder.c_str(), kOtherUser, kOtherUser), 0);
         ASSERT_EQ(::chown((folder / "exiftool_config").c_str(), kOtherUser, kOtherUser), 0);
       }},
      {"folder others can write", false,
       [](const fs::path& temp, const fs::path& marker) {
         const auto folder = temp / ("radcal-" + std::to_string(::getuid()));
         fs::create_directory(folder);
         plant_config(folder / "exiftool_config", marker);
         fs::permissions(folder, fs::perms::all);
       }},
      {"link to another folder", false,
       [](const fs::path& temp, const fs::path& marker) {
         fs::create_directory(temp / "elsewhere");
         fs::permissions(temp / "elsewhere", fs::perms::owner_all);
         plant_config(temp / "elsewhere" / "exiftool_config", marker);
         fs::create_directory_symlink(temp / "elsewhere",
                                      temp / ("radcal-" + std::to_string(::getuid())));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.needs_root && ::geteuid() != 0) continue;
    testing::TempDir dir;
    const fs::path temp = dir / "tmp";
    fs::create_directory(temp);
    fs::permissions(temp, fs::perms::all | fs::perms::sticky_bit);
    const fs::path marker = dir / "planted-code-ran";
    c.plant(temp, marker);
    // The program's folder holds a planted configuration too, in a folder anyone can write.
    const fs::path program = dir / "program";
    fs::create_directory(program);
    plant_config(program / "exiftool_config", marker);
    fs::permissions(program, fs::perms::all);
    const fs::path tiff = dir / "t.tif";
    cv::imwrite(tiff.string(), cv::Mat(4, 6, CV_16UC1, cv::Scalar(1000)));

    ExifToolLocations where;
    {
      const TemporaryDirectoryAt at(temp);
      where = place_exiftool(program);
    }
    EXPECT_NE(where.config_path, program / "exiftool_config");
    EXPECT_NE(where.config_path, temp / own / "exiftool_config");
    EXPECT_NO_THROW(check_trusted_file(where.config_path));
    ASSERT_TRUE(ran_with(where.config_path, tiff));
    EXPECT_FALSE(fs::exists(marker));

    // The test would see it: the planted file is code ExifTool runs.
    ASSERT_TRUE(ran_with(program / "exiftool_config", tiff));
    EXPECT_TRUE(fs::exists(marker));
  }
}

TEST(ExifToolPlacement, PrivateFolderIsReusedAndItsConfigurationRewritten) {
  testing::TempDir dir;
  const fs::path temp = dir / "tmp";
  fs::create_directory(temp);
  const fs::path program = dir / "program";
  fs::create_directory(program);
  // Beside the program only a folder others can write: the private folder serves.
  fs::permissions(program, fs::perms::all);
  const TemporaryDirectoryAt at(temp);
  const auto first = place_exiftool(program);
  const fs::path folder = temp / ("radcal-" + std::to_string(::getuid()));
  EXPECT_EQ(first.config_path, folder / "exiftool_config");
  EXPECT_EQ(fs::status(folder).permissions(), fs::perms::owner_all);
  EXPECT_FALSE(fs::exists(program / "exiftool_config"));

  std::ofstream(first.config_path) << "1;\n";
  const auto second = place_exiftool(program);
  EXPECT_EQ(second.config_path, first.config_path);
  std::ifstream in(second.config_path);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("XMP-DLS"), std::string::npos);
}

// An installed program cannot write beside itself; it takes the copy installed under its prefix,
// unless another user could have written that one.
TEST(ExifToolPlacement, InstalledProgramTakesThePackagedConfigurationOnlyWhenTrusted) {
  testing::TempDir dir;
  const fs::path temp = dir / "tmp";
  fs::create_directory(temp);
  const fs::path bin = dir / "usr" / "bin", share = dir / "usr" / "share" / "radcal";
  fs::create_directories(bin);
  fs::create_directories(share);
  fs::permissions(bin, fs::perms::all);  // never trusted: the lookup goes on
  std::ofstream(share / "exiftool_config") << "1;\n";
  fs::permissions(share / "exiftool_config", fs::perms::owner_read | fs::perms::owner_write |
                                                 fs::perms::group_read | fs::perms::others_read);
  const TemporaryDirectoryAt at(temp);
  EXPECT_EQ(place_exiftool(bin).config_path, share / "exiftool_config");
  fs::permissions(share / "exiftool_config", fs::perms::others_write, fs::perm_options::add);
  EXPECT_EQ(place_exiftool(bin).config_path,
            temp / ("radcal-" + std::to_string(::getuid())) / "exiftool_config");
}

TEST(ExifToolPlacement, PackagedExifToolOthersCanWriteIsNotUsed) {
  testing::TempDir dir;
  const fs::path packaged = dir / "exiftool";
  std::ofstream(packaged) << "#!/bin/sh\n";
  fs::permissions(packaged, fs::perms::owner_all);
  EXPECT_EQ(place_exiftool(dir.path()).exiftool_path, packaged);
  fs::permissions(packaged, fs::perms::others_write, fs::perm_options::add);
  EXPECT_EQ(place_exiftool(dir.path()).exiftool_path, "exiftool");
}

}  // namespace
}  // namespace radcal
