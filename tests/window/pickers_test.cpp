/*
 * Checks the four path pickers and the grey-panel pickers against a ScriptedDialogs. It records
 * each dialog that is asked for, with its kind, title, filter and start folder, and returns queued
 * answers, so an empty queue acts as a cancel. Each picker checks the choice it gets; on a refusal
 * it shows one warning and leaves the setting and the entry as they were. Later tests cover start
 * folders remembered across windows and the status text the panel area button writes after its
 * hook runs. touch, exposure_name and make_flight build the files inside a TempDir.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>
#include <fstream>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>
#include <vector>

#include "registration/registration_report.hpp"
#include "support/known_radiance.hpp"
#include "support/temp_dir.hpp"
#include "window_fixture.hpp"

namespace radcal {
namespace {

using testing::TempDir;
using testing::WindowUnderTest;

// Creates or truncates the file and writes that many zero bytes, so 0 bytes gives an empty file.
void touch(const fs::path& file, std::size_t bytes = 0) {
  std::ofstream out(file, std::ios::binary);
  out << std::string(bytes, '\0');
}

// Builds names such as KV730_0007_750nm.tif. %04d pads the exposure number to four digits, and the
// 32-byte buffer fits every tag used here.
std::string exposure_name(int exposure, const char* tag) {
  char name[32];
  std::snprintf(name, sizeof name, "KV730_%04d_%s.tif", exposure, tag);
  return name;
}

// A flight folder: `exposures` whole exposures with their NIR files or without.
fs::path make_flight(const fs::path& folder, int exposures, bool with_nir, int extra_nir = 0) {
  fs::create_directories(folder);
  for (int e = 1; e <= exposures; ++e) {
    for (const char* tag : {"750nm", "761nm", "778nm"}) touch(folder / exposure_name(e, tag));
    if (with_nir) {
      for (const char* tag : {"NIR01", "NIR02"}) touch(folder / exposure_name(e, tag));
    }
  }
  // These NIR files belong to exposure number exposures + 1, which has no single-band files, so
  // that exposure is incomplete. An extra_nir of 2 adds NIR01 and then NIR02.
  for (int i = 0; i < extra_nir; ++i)
    touch(folder / exposure_name(exposures + 1, i ? "NIR02" : "NIR01"));
  return folder;
}

TEST(Pickers, InputFolderNeedsWholeFiveFileExposures) {
  TempDir dir;
  // In both modes, 2 × 5 = 10 and 5 × 3 = 15 files are accepted, while 10 + 2 = 12, 4 × 3 = 12 and
  // 0 are refused. The accepted counts are exactly the non-zero multiples of five, whatever the
  // bands.
  const struct {
    const char* name;
    fs::path folder;
    bool accepted;
  } cases[] = {
      {"10 files", make_flight(dir / "ten", 2, true), true},
      {"12 files", make_flight(dir / "twelve", 2, true, 2), false},
      {"15 single-band files", make_flight(dir / "fifteen", 5, false), true},
      {"12 single-band files", make_flight(dir / "four", 4, false), false},
      {"empty", make_flight(dir / "empty", 0, false), false},
  };
  for (int mode : {3, 5}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " mode " + std::to_string(mode));
      WindowUnderTest w;
      if (mode == 5) w->all_band_number_button->click();
      // The preset path shows that a refused pick keeps the old setting rather than clearing it.
      w->settings.tif_input_path = "/before";
      w.dialogs->answers = {c.folder};
      w->get_tif_input_path();
      ASSERT_EQ(w.dialogs->asked.size(), 1u);
      EXPECT_EQ(w.dialogs->asked[0].kind, "folder");
      EXPECT_EQ(w.dialogs->asked[0].title, "请选择一个目录");
      if (c.accepted) {
        EXPECT_TRUE(w.dialogs->warnings.empty());
        EXPECT_EQ(w->settings.tif_input_path, c.folder);
        EXPECT_EQ(w->tif_input_entry->text(), QString::fromStdString(c.folder.string()));
      } else {
        EXPECT_EQ(w.dialogs->warnings, std::vector<QString>{"原始影像目录错误！"});
        EXPECT_EQ(w->settings.tif_input_path, fs::path("/before"));
        // A refused pick leaves the entry empty, because the preset path was never written into
        // it.
        EXPECT_EQ(w->tif_input_entry->text(), "");
      }
    }
  }
}

TEST(Pickers, CancelledDialogsChangeNothing) {
  WindowUnderTest w;
  // No answers are queued, so each dialog returns as cancelled: four dialogs are asked for, no
  // warning appears and no path is set.
  w->get_tif_input_path();
  w->get_NU_input_path();
  w->get_NU_gray_path();
  w->get_tif_output_path();
  EXPECT_EQ(w.dialogs->asked.size(), 4u);
  EXPECT_TRUE(w.dialogs->warnings.empty());
  EXPECT_FALSE(w->settings.tif_input_path || w->settings.NU_input_path ||
               w->settings.NU_gray_path || w->settings.tif_output_path);
}

TEST(Pickers, FlatFieldFileMustHold601By800Floats) {
  TempDir dir;
  // 601 × 800 floats × 4 bytes = 1,923,200 bytes, and one float more or less changes the size by 4
  // bytes.
  const struct {
    const char* name;
    std::size_t bytes;
    char fill;  // every byte: 0x3F gives the float 0.747..., 0 gives 0.0
    bool accepted;
  } cases[] = {
      {"exact", 1'923'200, 0x3F, true},           {"one value short", 1'923'196, 0x3F, false},
      {"one value long", 1'923'204, 0x3F, false}, {"empty", 0, 0x3F, false},
      {"exact, zeros", 1'923'200, 0, false},  // nothing can be divided by it
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir / (std::string(c.name) + ".bin");
    // The file holds the given number of bytes, each of them the fill value.
    std::ofstream(file, std::ios::binary) << std::string(c.bytes, c.fill);
    WindowUnderTest w;
    w.dialogs->answers = {file};
    w->get_NU_input_path();
    EXPECT_EQ(w.dialogs->asked[0].title, "请选择一个文件");
    EXPECT_EQ(w.dialogs->asked[0].filter, "校正矩阵文件 (*.bin)");
    EXPECT_EQ(w->settings.NU_input_path.has_value(), c.accepted);
    EXPECT_EQ(w.dialogs->warnings.empty(), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(w.dialogs->warnings, std::vector<QString>{"校正矩阵文件错误！"});
    }
  }
}

TEST(Pickers, GreyPanelImageMustDecodeTo600By800) {
  TempDir dir;
  // Writes an image of the given rows, columns and type, filled with 1000 in every channel. OpenCV
  // saturates that value to 255 for 8-bit types.
  const auto image = [&](const char* name, int rows, int cols, int type) {
    const fs::path file = dir / name;
    cv::imwrite(file.string(), cv::Mat(rows, cols, type, cv::Scalar::all(1000)));
    return file;
  };
  // The name passes the 761nm filter, but the file holds 100 zero bytes and cannot be decoded.
  const fs::path not_an_image = dir / "text_761nm.tif";
  touch(not_an_image, 100);
  // Only images of 600 rows by 800 columns are accepted, whatever their channel count or depth;
  // the turned 800 by 600 image is refused.
  const struct {
    const char* name;
    fs::path file;
    bool accepted;
  } cases[] = {
      {"three channels", image("rgb_761nm.tif", 600, 800, CV_8UC3), true},
      {"16-bit single channel", image("mono_761nm.tif", 600, 800, CV_16UC1), true},
      {"turned", image("turned_761nm.tif", 800, 600, CV_16UC1), false},
      {"not an image", not_an_image, false},
      {"missing", dir / "missing_761nm.tif", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WindowUnderTest w;
    w.dialogs->answers = {c.file};
    w->get_NU_gray_path();
    EXPECT_EQ(w.dialogs->asked[0].filter, "纯灰板图像 (*761nm.tif)");
    EXPECT_EQ(w->settings.NU_gray_path.has_value(), c.accepted);
    if (c.accepted) {
      EXPECT_EQ(w->NU_gray_entry->text(), QString::fromStdString(c.file.string()));
    } else {
      EXPECT_EQ(w.dialogs->warnings, std::vector<QString>{"纯灰板图像错误！"});
    }
  }
}

TEST(Pickers, OutputFolderMustBeAnExistingWritableFolderOtherThanTheRoot) {
  TempDir dir;
  fs::create_directories(dir / "out");
  touch(dir / "a file");
  // A symlink to / checks that the root test sees through links.
  fs::create_directory_symlink("/", dir / "link to root");
  const struct {
    const char* name;
    fs::path folder;
    const char* warning;  // none: accepted
  } cases[] = {
      {"existing folder", dir / "out", nullptr},
      {"missing folder", dir / "a" / "b", "配准结果目录不存在："},
      {"a file", dir / "a file", "配准结果目录不存在："},
      {"the root", "/", "不能把文件系统根目录作为配准结果目录："},
      {"a link to the root", dir / "link to root", "不能把文件系统根目录作为配准结果目录："},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WindowUnderTest w;
    w.dialogs->answers = {c.folder};
    w->get_tif_output_path();
    if (c.warning == nullptr) {
      EXPECT_EQ(w->settings.tif_output_path, c.folder);
      EXPECT_EQ(w->tif_output_entry->text(), QString::fromStdString(c.folder.string()));
      EXPECT_TRUE(w.dialogs->warnings.empty());
    } else {
      EXPECT_FALSE(w->settings.tif_output_path);
      EXPECT_TRUE(w->tif_output_entry->text().isEmpty());
      // The warning is the message followed by the chosen path as given, so the link case shows
      // the link's own path, not /.
      EXPECT_EQ(w.dialogs->warnings,
                std::vector<QString>{QString::fromUtf8(c.warning) +
                                     QString::fromStdString(c.folder.string())});
    }
  }
  EXPECT_FALSE(fs::exists(dir / "a"));  // nothing is created by a refused pick
}

TEST(Pickers, EveryDialogOpensWhereItsPickerLastTookAChoiceAlsoAfterARestart) {
  TempDir dir;
  const fs::path flight = make_flight(dir / "flight", 1, true);
  const fs::path out = dir / "out";
  fs::create_directories(out);
  const fs::path flat = dir / "calibration" / "flat.bin";
  fs::create_directories(flat.parent_path());
  testing::write_flat_field(flat);
  const fs::path panel = dir / "panel";
  make_flight(panel, 1, false);
  {
    WindowUnderTest w;
    // Single answers go to the single pickers in call order: flight to the input, flat to the
    // matrix file, out to the output, and the missing refused path to the grey-panel image. The
    // multi answer goes to get_gray_path.
    w.dialogs->answers = {flight, flat, out, dir / "refused"};
    w.dialogs->multi_answers = {{panel / exposure_name(1, "750nm"),
                                 panel / exposure_name(1, "761nm"),
                                 panel / exposure_name(1, "778nm")}};
    w->get_tif_input_path();
    w->get_NU_input_path();
    w->get_tif_output_path();
    w->get_gray_path();
    w->get_NU_gray_path();  // refused: remembers nothing
    // With the fixture's reset in place, this first window opens every dialog with an empty start
    // folder.
    for (const auto& asked : w.dialogs->asked) EXPECT_EQ(asked.start, fs::path()) << asked.kind;
  }
  // A window of a later start of the program: built without the test fixture's reset.
  auto scripted = std::make_unique<testing::ScriptedDialogs>();
  testing::ScriptedDialogs* dialogs = scripted.get();
  // This window is built directly, so it sees what the first window remembered.
  MainWindow again(std::move(scripted), QSize(1920, 1080));
  again.get_tif_input_path();
  again.get_NU_input_path();
  again.get_NU_gray_path();
  again.get_tif_output_path();
  again.get_gray_path();
  ASSERT_EQ(dialogs->asked.size(), 5u);
  // The input and output pickers remember the folder that was chosen, the matrix picker remembers
  // the chosen file's folder, and the panel picker remembers the folder of the chosen images.
  EXPECT_EQ(dialogs->asked[0].start, flight);
  EXPECT_EQ(dialogs->asked[1].start, flat.parent_path());
  EXPECT_EQ(dialogs->asked[2].start, fs::path());  // the grey-panel picker took nothing yet
  EXPECT_EQ(dialogs->asked[3].start, out);
  EXPECT_EQ(dialogs->asked[4].start, panel);

  // A remembered folder that is gone leaves the dialog in the working folder.
  fs::remove_all(out);
  dialogs->asked.clear();
  again.get_tif_output_path();
  // The start folder is empty again because the remembered output folder was removed.
  EXPECT_EQ(dialogs->asked.at(0).start, fs::path());
}

TEST(Pickers, PanelImagesComeInWholeGroupsOfTheMode) {
  // Lists count names in descending order, three per exposure number; count 5 gives exposures 2,
  // 2, 1, 1, 1. The sorted check below therefore shows that the picker sorts its list.
  const auto files = [](int count) {
    std::vector<fs::path> list;
    for (int i = count - 1; i >= 0; --i) list.push_back(exposure_name(1 + i / 3, "761nm"));
    return list;
  };
  // Three-band mode takes multiples of three and all-band mode multiples of five, so 6 and 5 pass
  // there while 5 and 6 fail. An empty pick passes and sets an empty list.
  const struct {
    const char* name;
    bool all_band;
    int count;
    bool accepted;
  } cases[] = {
      {"6 three-band", false, 6, true}, {"5 three-band", false, 5, false},
      {"5 all-band", true, 5, true},    {"6 all-band", true, 6, false},
      {"cancelled", false, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WindowUnderTest w;
    if (c.all_band) w->all_band_number_button->click();
    w.dialogs->multi_answers = {files(c.count)};
    w->get_gray_path();
    EXPECT_EQ(w.dialogs->asked[0].title, "请选择图像");
    // The filter depends on the mode: all-band offers every KV730 tif, and three-band offers only
    // the three single-band tags.
    EXPECT_EQ(w.dialogs->asked[0].filter, c.all_band
                                              ? "标定板影像 (KV730*.tif)"
                                              : "标定板影像 (*750nm.tif *761nm.tif *778nm.tif)");
    if (c.accepted) {
      ASSERT_TRUE(w->settings.gray_path.has_value());
      EXPECT_EQ(w->settings.gray_path->size(), static_cast<std::size_t>(c.count));
      EXPECT_TRUE(std::is_sorted(w->settings.gray_path->begin(), w->settings.gray_path->end()));
    } else {
      EXPECT_FALSE(w->settings.gray_path.has_value());
      EXPECT_EQ(w.dialogs->warnings, std::vector<QString>{"标定板影像错误！"});
    }
  }
}

TEST(Pickers, PanelAreaButtonCallsTheHook) {
  WindowUnderTest w;
  w->gray_area_button->click();  // nothing wired: nothing happens
  int calls = 0;
  w->pick_panel_regions = [&] { ++calls; };
  w->gray_area_button->click();
  EXPECT_EQ(calls, 1);
}

// After a picking the status area names each panel tile that fell back by its group and band, as
// the run's log will; a picking whose tiles all registered adds nothing.
TEST(Pickers, PanelAreaButtonNamesTheTilesThatFellBack) {
  TempDir dir;
  std::vector<fs::path> selection;
  for (int exposure : {7, 8}) {
    for (const char* tag : {"750nm", "761nm", "778nm"}) {
      selection.push_back(dir.path() / exposure_name(exposure, tag));
      touch(selection.back());
    }
  }
  // A report built with no arguments marks a tile that registered.
  const RegistrationReport estimated;
  // The four numbers show up in the status line as reference descriptors, other descriptors, good
  // matches and inliers.
  const RegistrationReport too_few{RegistrationOutcome::too_few_inliers, {147, 2310, 16, 13}};
  const RegistrationReport none{RegistrationOutcome::no_descriptors, {0, 0, 0, 0}};
  const struct {
    const char* name;
    PanelRegistrationReports reports;
    QString status;
  } cases[] = {
      {"all registered",
       {{estimated, std::nullopt, estimated}, {estimated, std::nullopt, estimated}},
       ""},
      // Group and tile order; the 761 nm tile of each group is the reference and has no report.
      {"two fell back",
       {{estimated, std::nullopt, none}, {too_few, std::nullopt, estimated}},
       "-> 定标板 KV730_0007 778nm 配准回退: no descriptors (reference descriptors 0, other "
       "descriptors 0, good matches 0, inliers 0); 改用 Default A\n"
       "-> 定标板 KV730_0008 750nm 配准回退: too few inliers (reference descriptors 147, other "
       "descriptors 2310, good matches 16, inliers 13); 改用 Default A\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WindowUnderTest w;
    // The hook fills in the selection and the reports, and the button reads both after the hook
    // returns.
    w->pick_panel_regions = [&] {
      w->settings.gray_path = selection;
      w->settings.panel_registration = c.reports;
    };
    w->gray_area_button->click();
    // Exposures 7 and 8 of the selection name the groups KV730_0007 and KV730_0008, and only the
    // two tiles that fell back get a line.
    EXPECT_EQ(w->result_text->toPlainText(), c.status);
    // Fallbacks appear only in the status area, never in a warning dialog.
    EXPECT_TRUE(w.dialogs->warnings.empty());
  }
}

}  // namespace
}  // namespace radcal
