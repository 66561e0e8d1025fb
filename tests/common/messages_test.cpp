#include "common/messages.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>

#include "common/cancellation.hpp"
#include "common/error.hpp"

namespace radcal {
namespace {

TEST(Messages, TextsFillTheirParametersInBothLanguages) {
  const Message unreadable(MessageId::panel_image_unreadable, "/data/panel/KV730_0002_778nm.tif");
  EXPECT_EQ(message_text(unreadable), "标定板影像无法读取：/data/panel/KV730_0002_778nm.tif");
  EXPECT_EQ(message_text(unreadable, Language::english),
            "the panel image cannot be decoded: /data/panel/KV730_0002_778nm.tif");

  const Message not_created(MessageId::output_folder_not_created, "/mnt/card/out",
                            "Permission denied");
  EXPECT_EQ(message_text(not_created), "无法创建配准结果目录：/mnt/card/out（Permission denied）");
}

TEST(Messages, AnErrorFromTheCatalogueSaysItsChineseTextAndKeepsTheMessage) {
  const Error error(Message(MessageId::output_folder_is_root, "/"));
  EXPECT_STREQ(error.what(), "不能把文件系统根目录作为配准结果目录：/");
  EXPECT_EQ(error.file(), "/");
  ASSERT_TRUE(error.message());
  EXPECT_EQ(error.message()->id, MessageId::output_folder_is_root);
  // Errors with a text of their own keep it.
  EXPECT_FALSE(Error("a setting is wrong").message());
}

// Every entry, filled with recognisable values: a placeholder other than the four known names
// makes the formatting throw.
TEST(Messages, EveryEntryIsChineseAndBothLanguagesSayTheSameParameters) {
  const std::filesystem::path file = "/飞行 2024/输入/KV730_0001_750nm.tif";
  // UTF-8 lead bytes 0xE4 to 0xE9 start the ideographs U+4000 to U+9FFF.
  const auto has_ideograph = [](const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
      const auto byte = static_cast<unsigned char>(c);
      return byte >= 0xE4 && byte <= 0xE9;
    });
  };
  for (int i = 0; i <= static_cast<int>(MessageId::unknown_fault); ++i) {
    SCOPED_TRACE(i);
    const Message message(static_cast<MessageId>(i), file, "DETAIL-7", "BAND-9", 23);
    std::string chinese;
    std::string english;
    ASSERT_NO_THROW(chinese = message_text(message));
    ASSERT_NO_THROW(english = message_text(message, Language::english));
    SCOPED_TRACE(chinese);
    EXPECT_TRUE(has_ideograph(chinese));
    EXPECT_FALSE(english.empty());
    EXPECT_EQ(chinese.find('{'), std::string::npos);
    // What one language tells the other tells too; a file is told by its whole path.
    for (const std::string& value :
         {file.string(), std::string("DETAIL-7"), std::string("BAND-9"), std::string("23")}) {
      EXPECT_EQ(chinese.find(value) != std::string::npos, english.find(value) != std::string::npos)
          << value << " / " << english;
    }
  }
}

TEST(Messages, AFaultOfNoFileDropsTheWordsThatIntroduceTheFile) {
  const Message groups(MessageId::panel_images_not_whole_groups, {}, "7 / 3");
  EXPECT_EQ(message_text(groups),
            "所选标定板影像不能组成完整的标定板影像组（影像数 / 每组文件数：7 / 3）");
  EXPECT_EQ(message_text(groups, Language::english),
            "the panel images do not make whole panel capture groups (panel images / files per "
            "group: 7 / 3)");
}

TEST(Cancellation, ACancellationPointThrowsOnlyOnceTheCancellationInScopeWasRequested) {
  EXPECT_NO_THROW(throw_if_cancelled());  // none in scope
  Cancellation cancellation;
  {
    const CancellationScope scope(cancellation);
    EXPECT_NO_THROW(throw_if_cancelled());
    cancellation.request();
    EXPECT_THROW(throw_if_cancelled(), RunAbandoned);
    // Work on another thread sees it too.
    bool thrown = false;
    std::thread([&] {
      try {
        throw_if_cancelled();
      } catch (const RunAbandoned&) {
        thrown = true;
      }
    }).join();
    EXPECT_TRUE(thrown);
  }
  EXPECT_NO_THROW(throw_if_cancelled());  // out of scope again
}

}  // namespace
}  // namespace radcal
