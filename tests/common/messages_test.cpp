#include "common/messages.hpp"

#include <gtest/gtest.h>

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
