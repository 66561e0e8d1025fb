#include "common/messages.hpp"

#include <fmt/format.h>

#include <array>

namespace radcal {

namespace {

struct Texts {
  MessageId id;
  const char* chinese;
  const char* english;
};

// In the order of MessageId, which the lookup checks.
constexpr std::array kCatalogue{
    Texts{MessageId::output_folder_missing, "配准结果目录不存在：{file}",
          "the output folder does not exist: {file}"},
    Texts{MessageId::output_folder_not_writable, "配准结果目录不可写入：{file}",
          "the output folder cannot be written to: {file}"},
    Texts{MessageId::output_folder_is_root, "不能把文件系统根目录作为配准结果目录：{file}",
          "the root of the file system cannot be the output folder: {file}"},
    Texts{MessageId::output_folder_not_created, "无法创建配准结果目录：{file}（{detail}）",
          "the output folder cannot be created: {file} ({detail})"},
    Texts{MessageId::panel_image_unreadable, "标定板影像无法读取：{file}",
          "the panel image cannot be decoded: {file}"},
    Texts{MessageId::panel_reference_wrong_size,
          "标定板761nm影像尺寸错误（{detail}，应为800 x 600）：{file}",
          "the 761 nm panel image is {detail} pixels, not 800 x 600: {file}"},
    Texts{MessageId::panel_review_failed, "标定板影像显示失败：{detail}",
          "the panel review failed: {detail}"},
    Texts{MessageId::review_waiting_for_key,
          "{detail}：用滚轮缩放，拖出标定板矩形，然后在窗口中按任意键",
          "{detail}: zoom with the wheel, drag the panel rectangle, then press any key in the "
          "window"},
    Texts{MessageId::panel_not_found,
          "第{group}组标定板影像{band}中未找到标定板（明亮均匀、边缘较暗、完整可见的正方形），"
          "请手动选取标定板范围：{file}",
          "panel group {group}, band {band}: no calibration panel found (a bright, uniform "
          "square with a darker edge, whole in the view); pick its region by hand: {file}"},
    Texts{MessageId::panel_two_candidates,
          "第{group}组标定板影像{band}中有两个同样可能的标定板，位于合成影像{detail}（列, "
          "行），请手动选取标定板范围：{file}",
          "panel group {group}, band {band}: two equally good panel candidates, at {detail} "
          "(column, row) of the composite; pick the region by hand: {file}"},
    Texts{MessageId::panel_region_too_small,
          "第{group}组标定板影像{band}中未找到标定板：最佳候选标定板边距以内只有{detail}个像元，"
          "少于100个，请手动选取标定板范围：{file}",
          "panel group {group}, band {band}: no calibration panel found: the best candidate "
          "leaves {detail} pixels inside its margin, fewer than 100; pick its region by hand: "
          "{file}"},
    Texts{MessageId::unknown_fault, "未知错误，处理中止！", "unknown fault; processing stopped"},
};

constexpr bool catalogue_in_order() {
  for (std::size_t i = 0; i < kCatalogue.size(); ++i) {
    if (static_cast<std::size_t>(kCatalogue[i].id) != i) return false;
  }
  return true;
}
static_assert(catalogue_in_order(), "every MessageId has its texts, in enum order");

}  // namespace

std::string message_text(const Message& message, Language language) {
  const Texts& texts = kCatalogue.at(static_cast<std::size_t>(message.id));
  return fmt::format(fmt::runtime(language == Language::chinese ? texts.chinese : texts.english),
                     fmt::arg("file", message.file.string()), fmt::arg("band", message.band),
                     fmt::arg("group", message.group), fmt::arg("detail", message.detail));
}

}  // namespace radcal
