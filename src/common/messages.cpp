/*
 * Holds the Chinese and English text of each catalogue message in one compile-time table, indexed
 * by the numeric value of MessageId, and renders a Message into text. message_text picks the entry
 * by that index and chooses a language. When the message names no file, it strips the file
 * placeholder with its separator, then fills {file}, {band}, {group} and {detail} through fmt. A
 * static_assert ties the table's order to the ids, so a new entry must sit at the index its id's
 * value gives. Error(const Message&) builds its what() through message_text, so editing a text
 * here changes every error made from that entry.
 */
#include "common/messages.hpp"

#include <fmt/format.h>

#include <array>
#include <string_view>

namespace radcal {

namespace {

// One catalogue entry: the id it stands for and its two texts. Both texts are fmt format strings,
// not plain text. A literal brace would have to be doubled, and only the names file, band, group
// and detail can appear, because message_text passes no other arguments.
struct Texts {
  // Must equal the entry's index in kCatalogue. In this file only catalogue_in_order reads it; the
  // lookup in message_text goes by index and never compares this field.
  MessageId id;
  // Points at a string literal, which lives for the whole program, so the table owns nothing and
  // can be constexpr. A Chinese text that names a file has to spell the placeholder as "：{file}",
  // with the fullwidth colon, for without_file to remove it when there is no file.
  const char* chinese;
  // Mostly opens with "{file}: ", the spelling without_file removes. Texts that put {file} last
  // after ": ", as in the output-folder entries, keep that ending even when the file is empty.
  const char* english;
};

// In the order of MessageId, which the lookup checks.
constexpr std::array kCatalogue{
    // Capture files.
    Texts{MessageId::folder_missing, "目录不存在，无法列出其中的文件：{file}",
          "{file}: cannot list this folder: it does not exist"},
    Texts{MessageId::folder_not_listed, "无法列出目录中的文件（{detail}）：{file}",
          "{file}: cannot list this folder: {detail}"},
    Texts{MessageId::folder_not_a_folder, "不是目录，无法列出其中的文件：{file}",
          "{file}: cannot list this folder: it is not a folder"},
    Texts{MessageId::folder_blocked_by_file,
          "无法创建目录，路径中的{detail}是文件而不是目录：{file}",
          "{file}: cannot create this folder: {detail} is a file, not a folder"},
    Texts{MessageId::folder_not_created, "无法创建目录（{detail}）：{file}",
          "{file}: cannot create this folder: {detail}"},
    Texts{MessageId::file_name_too_short, "文件名过短，至少应有{detail}个字符：{file}",
          "{file}: the file name is too short for the names taken from it (needs {detail} "
          "characters)"},
    Texts{MessageId::capture_group_empty, "影像组中没有文件", "capture group without files"},
    Texts{MessageId::capture_group_band_unknown,
          "影像组{detail}中文件的波段标识“{band}”不属于本模式的波段：{file}",
          "{file}: capture group {detail}: band tag \"{band}\" is none of the mode's bands"},
    Texts{MessageId::capture_group_band_missing, "影像组{detail}缺少{band}波段影像：{file}",
          "{file}: capture group {detail} has no {band} file"},
    Texts{MessageId::capture_group_band_doubled,
          "影像组中有第二个{band}波段影像（第一个为{detail}）：{file}",
          "{file}: the capture group has a second {band} file (the first is {detail})"},
    Texts{MessageId::capture_group_mixed,
          "影像组混有不同曝光的影像：该文件位于第{detail}个位置，此处应为{band}波段影像：{file}",
          "{file}: the capture group holds this file at place {detail}, where its {band} file "
          "belongs: the group mixes files of different exposures"},
    Texts{MessageId::capture_file_missing, "影像组{detail}缺少{band}波段影像，该文件不存在：{file}",
          "{file}: not found: capture group {detail} has no {band} file"},
    Texts{MessageId::capture_file_is_folder,
          "影像组{detail}的{band}波段影像处是一个目录而不是文件：{file}",
          "{file}: is a folder, not the {band} file of capture group {detail}"},
    Texts{MessageId::product_names_collide,
          "两个影像组的产品同名，后一个会覆盖前一个（两组的第一个文件：{detail}）：{file}",
          "{file}: two capture groups would write this product, the second replacing the first "
          "(their first files: {detail})"},
    Texts{MessageId::panel_group_band_unknown,
          "标定板影像组{detail}中文件的波段标识“{band}”不属于本模式的波段：{file}",
          "{file}: panel capture group {detail}: band tag \"{band}\" is none of the mode's bands"},
    Texts{MessageId::panel_group_band_missing, "标定板影像组{detail}缺少{band}波段影像：{file}",
          "{file}: panel capture group {detail} has no {band} file"},
    Texts{MessageId::panel_group_band_doubled,
          "标定板影像组中有第二个{band}波段影像（第一个为{detail}）：{file}",
          "{file}: the panel capture group has a second {band} file (the first is {detail})"},
    Texts{MessageId::panel_group_mixed,
          "标定板影像组混有不同曝光的影像：该文件位于第{detail}个位置，此处应为{band}波段影像：{"
          "file}",
          "{file}: the panel capture group holds this file at place {detail}, where its {band} "
          "file belongs: the group mixes files of different exposures"},
    Texts{MessageId::tiff_not_tiff, "文件不是TIFF影像：{file}", "{file}: is not a TIFF image"},
    Texts{MessageId::tiff_damaged, "TIFF文件不完整或已损坏（{detail}）：{file}",
          "{file}: is a truncated or damaged TIFF file: {detail}"},
    Texts{MessageId::tiff_unreadable, "无法作为TIFF影像读取（{detail}）：{file}",
          "{file}: cannot be read as a TIFF image: {detail}"},
    Texts{MessageId::tag_not_found, "影像中未找到标签{detail}：{file}",
          "{file}: tag {detail} not found"},
    Texts{MessageId::tag_not_text, "标签{detail}的值不是文本：{file}",
          "{file}: tag {detail} is not text"},
    Texts{MessageId::tag_not_integer, "标签{detail}的值不是单个整数：{file}",
          "{file}: tag {detail} is not a single integer"},
    Texts{MessageId::tag_not_number, "标签{detail}的值不是单个数值：{file}",
          "{file}: tag {detail} is not a single number"},
    Texts{MessageId::tag_not_bytes, "标签{detail}的值不是字节串：{file}",
          "{file}: tag {detail} is not a byte string"},
    Texts{MessageId::gps_directory_missing,
          "影像中没有GPS目录（GPSInfo），无法读取{detail}：{file}",
          "{file}: no GPS directory (GPSInfo), needed for {detail}"},
    Texts{MessageId::gps_tag_not_found, "GPS目录中未找到标签{detail}：{file}",
          "{file}: GPSInfo tag {detail} not found"},
    Texts{MessageId::gps_tag_not_rationals, "GPS标签{detail}的值不是有理数序列：{file}",
          "{file}: GPSInfo tag {detail} is not a sequence of rationals"},
    Texts{MessageId::gps_tag_not_degrees,
          "GPS标签{detail}（括号内为数值个数）不是度、分、秒三个数值：{file}",
          "{file}: GPSInfo tag {detail} (its count of values in brackets) does not hold degrees, "
          "minutes and seconds"},
    Texts{MessageId::gps_tag_zero_denominator, "GPS标签{detail}中有分母为0的有理数：{file}",
          "{file}: GPSInfo tag {detail} has a zero denominator"},
    Texts{MessageId::date_time_malformed,
          "标签{detail}不是YYYY:MM:DD hh:mm:ss格式的日期时间：{file}",
          "{file}: tag {detail} is not of the form YYYY:MM:DD hh:mm:ss"},
    Texts{MessageId::date_time_out_of_range,
          "标签{detail}不是有效的日期时间：括号内的字段（YYYY:MM:DD "
          "hh:mm:ss中的一项）超出范围：{file}",
          "{file}: tag {detail} is not a date and time: the field in brackets (one of "
          "YYYY:MM:DD hh:mm:ss) is out of range"},
    Texts{MessageId::xmp_packet_missing,
          "影像中没有XMP数据包（未找到标签XMLPacket (0x02BC)）：{file}",
          "{file}: tag XMLPacket (0x02BC) not found: the image carries no XMP packet"},
    Texts{MessageId::xmp_tag_not_found, "XMP数据包中未找到标签{detail}：{file}",
          "{file}: tag {detail} not found in the XMP packet"},
    Texts{MessageId::xmp_value_not_decimal, "XMP标签{detail}的值不是十进制数：{file}",
          "{file}: tag {detail} is not a decimal number"},
    Texts{MessageId::xmp_value_unclosed,
          "XMP标签{detail}的值未结束：开始标签后的读取窗口内没有“<”（括号内为窗口字符数）：{file}",
          "{file}: tag {detail}: no '<' within the characters after the opening tag (the count "
          "in brackets)"},
    Texts{MessageId::xmp_list_unusable_window,
          "XMP列表标签{detail}需要读取窗口和至少一个元素：{file}",
          "{file}: tag {detail}: a list needs a window and at least one element"},
    Texts{MessageId::xmp_list_too_short,
          "XMP列表标签{detail}的元素不足（已读元素数/所需元素数，读取窗口字符数）：{file}",
          "{file}: tag {detail}: the list has too few elements (elements found / needed, "
          "characters of the window)"},
    Texts{MessageId::xmp_list_element_cut,
          "XMP列表标签{detail}的最后一个元素被读取窗口截断，窗口内其后没有“,”或“<"
          "”（括号内为窗口字符数）：{file}",
          "{file}: tag {detail}: the last list element is cut by the window (no ',' or '<' "
          "follows it inside the window; the window's characters in brackets)"},
    Texts{MessageId::xmp_list_element_unlabelled,
          "XMP列表标签{detail}的元素不是“标签:数值”形式：{file}",
          "{file}: tag {detail}: the list element has no label:value form"},
    Texts{MessageId::xmp_tag_holds_text, "XMP标签{detail}的值是文本而不是数值：{file}",
          "{file}: tag {detail} holds text, not numbers"},
    Texts{MessageId::xmp_tag_not_one_value, "XMP标签{detail}不是按单个数值读取的标签：{file}",
          "{file}: tag {detail} is not read as one value"},
    Texts{MessageId::band_not_in_mode, "波段序号不属于当前模式（波段序号, 模式的波段数：{detail}）",
          "the band index is not a band of the mode (band index, bands of the mode: {detail})"},
    Texts{MessageId::sensor_not_in_mode,
          "传感器序号不属于当前模式（传感器序号, 模式的传感器数：{detail}）",
          "the sensor is not one of the mode (sensor, sensors of the mode: {detail})"},
    // Radiometry.
    Texts{MessageId::image_empty, "影像为空：{file}", "{file}: the image is empty"},
    Texts{MessageId::image_channels, "影像有{detail}个通道，应为单通道计数值：{file}",
          "{file}: the image has {detail} channels, expected one channel of counts"},
    Texts{MessageId::image_undecodable, "无法解码影像：{file}",
          "{file}: the image cannot be decoded"},
    Texts{MessageId::image_wrong_type,
          "影像数据类型为{detail}，应为单通道16位计数值（CV_16UC1）：{file}",
          "{file}: the image is of type {detail}, expected one channel of 16-bit counts "
          "(CV_16UC1)"},
    Texts{MessageId::image_wrong_size, "影像尺寸错误（行 x 列，实际 / 应为：{detail}）：{file}",
          "{file}: the image has the wrong size (rows x columns, found / expected: {detail})"},
    Texts{MessageId::image_header_too_large,
          "TIFF文件头给出的影像尺寸大于本相机任何传感器的尺寸（行 x 列，文件头 / "
          "最大：{detail}），未解码：{file}",
          "{file}: the TIFF header gives a size no sensor of the rig has (rows x columns, header / "
          "largest: {detail}); the image was not decoded"},
    Texts{MessageId::image_decode_failed, "无法解码影像（{detail}）：{file}",
          "{file}: the image cannot be decoded: {detail}"},
    Texts{MessageId::mosaic_not_single_channel, "影像不是单通道的马赛克计数值：{file}",
          "{file}: expected a single-channel mosaic of counts"},
    Texts{MessageId::calibration_a0_zero,
          "定标记录的辐射定标系数a0为0（定标记录读自：{detail}）：{file}",
          "{file}: the radiometric coefficient a0 of the calibration record is 0 (read from: "
          "{detail})"},
    Texts{MessageId::calibration_value_unusable,
          "辐射定标系数{detail}不可用：模型要除以它，它必须是有限的正数：{file}",
          "{file}: radiometric calibration {detail} cannot be used: the model divides by it, so it "
          "must be finite and positive"},
    Texts{MessageId::calibration_gain_negative,
          "辐射定标系数{detail}不可用：它是波段在颜色通道中的增益，不能为负数：{file}",
          "{file}: radiometric calibration {detail} cannot be used: it is the gain of a band in a "
          "colour channel, which is never negative"},
    Texts{
        MessageId::calibration_beyond_precision,
        "辐射定标系数{detail}与平场或渐晕因子、曝光比相乘后超出模型所用浮点数的范围，无法计算辐亮度"
        "：{file}",
        "{file}: radiometric calibration {detail}: with the flat field or vignetting factor and "
        "the exposure ratio it leaves the range of the model's floating-point numbers, so no "
        "radiance can be computed"},
    Texts{MessageId::calibration_differs,
          "{band}影像的辐射定标系数与本次处理所用的（读自第一个影像组）不同（本影像 / "
          "本次所用：{detail}），仍使用本次处理的系数：{file}",
          "{file}: the radiometric calibration of this {band} image differs from the one the run "
          "uses, read from the first capture group (this image / the run's: {detail}); the run "
          "goes on with the run's values"},
    Texts{MessageId::calibration_unreadable,
          "无法读取{band}影像的辐射定标系数（{detail}），仍使用本次处理的系数（读自第一个影像组）："
          "{file}",
          "{file}: the radiometric calibration of this {band} image cannot be read ({detail}); "
          "the run goes on with the run's values, read from the first capture group"},
    Texts{MessageId::calibration_exposure_zero,
          "定标记录的增益与曝光时间之积g0 x t0为0（{detail}）：{file}",
          "{file}: g0 x t0 of the calibration record is 0 ({detail})"},
    Texts{MessageId::image_exposure_zero, "影像的增益与曝光时间之积g x t为0（{detail}）：{file}",
          "{file}: g x t of the image is 0 ({detail})"},
    Texts{MessageId::exposure_value_unusable,
          "XMP标签{detail}不可用：曝光时间（×1000，单位ms）和增益必须是有限的正数：{file}",
          "{file}: tag {detail} cannot be used: exposure times (x 1000, in ms) and gains must be "
          "finite and positive"},
    Texts{MessageId::vignetting_zero, "渐晕多项式在（行, 列, 半径/像元）{detail}处为0：{file}",
          "{file}: the vignetting polynomial is 0 at (row, column, radius in pixels) {detail}"},
    Texts{MessageId::vignetting_centre_near_edge,
          "渐晕中心{detail}距影像边缘太近，无法取6 x 6归一化窗口：{file}",
          "{file}: the vignetting centre {detail} is too close to the edge for the 6 x 6 "
          "normalisation block"},
    Texts{MessageId::crosstalk_singular,
          "串扰矩阵{detail}为奇异矩阵，无法求逆（其后为定标记录文件）：{file}",
          "{file}: the crosstalk matrix {detail} is singular and cannot be inverted (the "
          "calibration file follows it)"},
    Texts{MessageId::flat_field_size_mismatch,
          "平场矩阵无法用于该影像（行 x 列，平场矩阵 / 影像 / 两者应为：{detail}）：{file}",
          "{file}: the flat-field matrix cannot be applied to the image (rows x columns, the "
          "matrix / the image / both must be: {detail})"},
    Texts{MessageId::flat_field_not_float, "平场矩阵必须为32位浮点数：{file}",
          "{file}: the flat-field matrix must hold 32-bit floats"},
    Texts{MessageId::flat_field_unreadable, "无法读取平场矩阵文件（{detail}）：{file}",
          "{file}: cannot read the flat-field matrix file ({detail})"},
    Texts{MessageId::flat_field_file_size,
          "平场矩阵文件大小错误（实际 / 应为字节数：{detail}，即601 x 800个32位浮点数）：{file}",
          "{file}: the flat-field matrix file has the wrong size (bytes found / expected: "
          "{detail}; 601 x 800 32-bit floats)"},
    Texts{MessageId::flat_field_value_unusable,
          "平场矩阵中有不可用的值（行, 列，从0起算，不含文件中舍去的第一行：值）{detail}，"
          "每个值都必须是有限的正灵敏度：{file}",
          "{file}: the flat-field matrix holds an unusable value at (row, column; 0-based, after "
          "the dropped first row of the file: value) {detail}; every value must be a finite "
          "positive sensitivity"},
    Texts{MessageId::band_tag_unknown, "没有波段标识为“{band}”的波段",
          "no band has the tag \"{band}\""},
    Texts{MessageId::capture_group_too_few_files,
          "第一个影像组的文件数不足（已有 / 所需：{detail}）：{file}",
          "{file}: its capture group holds too few files (held / needed: {detail})"},
    Texts{MessageId::single_band_model_missing, "{band}传感器没有单波段定标模型",
          "no single-band model for sensor {band}"},
    Texts{MessageId::mosaic_model_missing, "{band}传感器没有马赛克定标模型",
          "no mosaic model for sensor {band}"},
    Texts{MessageId::demosaic_empty, "HLD1去马赛克：马赛克影像为空", "HLD1: the mosaic is empty"},
    Texts{MessageId::demosaic_channels, "HLD1去马赛克：马赛克影像有{detail}个通道，应为1个",
          "HLD1: the mosaic has {detail} channels, expected 1"},
    // Registration.
    Texts{MessageId::registration_input_empty, "配准：待配准影像为空",
          "registration: the input image is empty"},
    Texts{MessageId::registration_reference_empty, "配准：参考影像为空",
          "registration: the reference image is empty"},
    Texts{MessageId::registration_input_channels, "配准：待配准影像有{detail}个通道，应为1个",
          "registration: the input image has {detail} channels, expected 1"},
    Texts{MessageId::registration_reference_channels, "配准：参考影像有{detail}个通道，应为1个",
          "registration: the reference image has {detail} channels, expected 1"},
    Texts{MessageId::registration_reference_wrong_size,
          "配准：参考影像尺寸为{detail}（行 x 列），应为600 x 800",
          "registration: the reference image is {detail}, expected 600 x 800"},
    Texts{MessageId::alignment_image_empty, "配准：待对齐影像为空",
          "alignment: the image to align is empty"},
    // Files in general.
    Texts{MessageId::file_not_found, "文件不存在：{file}", "{file}: file not found"},
    Texts{MessageId::path_is_folder, "该路径是目录而不是文件：{file}",
          "{file}: is a folder, not a file"},
    Texts{MessageId::path_is_fifo, "该路径是命名管道（FIFO）而不是普通文件：{file}",
          "{file}: is a FIFO (named pipe), not a regular file"},
    Texts{MessageId::path_is_socket, "该路径是套接字而不是普通文件：{file}",
          "{file}: is a socket, not a regular file"},
    Texts{MessageId::path_is_device, "该路径是设备而不是普通文件：{file}",
          "{file}: is a device, not a regular file"},
    Texts{MessageId::file_unreadable, "无法作为文件读取（{detail}）：{file}",
          "{file}: cannot be read as a file ({detail})"},
    Texts{MessageId::file_not_written, "无法写入文件（{detail}）：{file}",
          "{file}: cannot be written: {detail}"},
    Texts{MessageId::file_not_placed, "无法将文件以最终文件名保存（{detail}）：{file}",
          "{file}: cannot be put in place: {detail}"},
    Texts{MessageId::log_not_regular_file, "日志文件不是普通文件（{detail}），不向其写入：{file}",
          "{file}: the log is not a regular file ({detail}); nothing is written through it"},
    Texts{MessageId::decimal_not_parsed, "“{detail}”不是十进制数",
          "\"{detail}\" is not a decimal number"},
    // Panel captures.
    Texts{MessageId::review_canvas_no_tile, "标定板检查画布中没有第{detail}块影像",
          "review canvas: no tile {detail}"},
    Texts{MessageId::review_canvas_tile_format,
          "标定板检查画布中的每块影像必须是8位、600 x 800的灰度影像",
          "review canvas: a tile must be an 8-bit 600 x 800 grey image"},
    Texts{MessageId::panel_margin_invalid, "标定板自动查找：边距必须是标定板边长的0到0.5倍",
          "panel finding: the margin must be a share of the panel's side from 0 to 0.5"},
    Texts{MessageId::panel_images_not_whole_groups,
          "所选标定板影像不能组成完整的标定板影像组（影像数 / 每组文件数：{detail}）：{file}",
          "{file}: the panel images do not make whole panel capture groups (panel images / files "
          "per group: {detail})"},
    Texts{
        MessageId::panel_homography_singular,
        "第{group}组标定板影像{band}波段的单应矩阵为奇异矩阵，无法将该波段配准到761nm影像：{file}",
        "{file}: the panel homography of panel group {group}, band {band} is singular: it cannot "
        "align the band onto the 761 nm frame"},
    Texts{MessageId::panel_homography_outside,
          "第{group}组标定板影像{band}"
          "波段的单应矩阵从波段影像范围之外取标定板区域的一部分，该处没有数据（区域行、列范围 / "
          "波段影像行 x 列：{detail}）：{file}",
          "{file}: the panel homography of panel group {group}, band {band} takes part of its "
          "region from outside the band image, where it has no data (region rows, columns / band "
          "image rows x columns: {detail})"},
    Texts{MessageId::panel_regions_group_count,
          "标定板区域的组数与所选标定板影像的组数不符（区域组数 / 标定板影像数 / "
          "影像组数：{detail}）",
          "the panel regions do not match the panel images (panel groups of the regions / panel "
          "images / panel groups they make: {detail})"},
    Texts{MessageId::panel_homographies_group_count,
          "标定板单应矩阵的组数与标定板影像组数不符（单应矩阵组数 / 影像组数：{detail}）",
          "the panel homographies hold the wrong number of panel groups (held / panel groups: "
          "{detail})"},
    Texts{MessageId::panel_group_entries_missing,
          "第{group}组标定板影像需要{detail}个标定板区域和单应矩阵，每个波段一个",
          "panel group {group} needs {detail} regions and homographies, one per band"},
    Texts{MessageId::panel_region_outside_tile,
          "第{group}组标定板影像{band}波段的标定板区域超出该波段的影像块（区域 / "
          "影像块的列、行范围：{detail}）：{file}",
          "{file}: the panel region of panel group {group}, band {band} leaves the band's tile "
          "(region / the tile's columns, rows: {detail})"},
    Texts{MessageId::panel_region_empty,
          "第{group}组标定板影像{band}波段的标定板区域不含像元，请在该波段上拖出覆盖标定板的矩形：{"
          "file}",
          "{file}: the panel region of panel group {group}, band {band} holds no pixels: drag a "
          "rectangle over the panel on that band"},
    Texts{MessageId::panel_homography_missing,
          "第{group}组标定板影像{band}波段没有单应矩阵：{file}",
          "{file}: no panel homography for panel group {group}, band {band}"},
    Texts{MessageId::panel_file_not_band,
          "文件不是标定板影像组中的波段影像（波段标识“{band}”）：{file}",
          "{file}: is no band image of a panel capture group (band tag \"{band}\")"},
    Texts{MessageId::panel_group_band_no_value,
          "该文件所在的标定板影像组没有给出{band}波段的值：{file}",
          "{file}: its panel capture group gives no value of band {band}"},
    Texts{MessageId::region_file_rect_malformed,
          "标定板区域文件中第{group}组第{detail}块的区域不是[rx, ry, px, py]：{file}",
          "{file}: region of panel group {group}, tile {detail} is not [rx, ry, px, py]"},
    Texts{MessageId::region_file_rect_not_whole,
          "标定板区域文件中第{group}组第{detail}块的区域含有非整数值：{file}",
          "{file}: region of panel group {group}, tile {detail} holds a value that is not a whole "
          "number"},
    Texts{MessageId::region_file_rect_outside,
          "标定板区域文件中第{group}组的区域超出其影像块（块, 值, 允许范围：{detail}）：{file}",
          "{file}: region of panel group {group} lies outside its tile (tile, value, allowed "
          "range: {detail})"},
    Texts{MessageId::region_file_homography_malformed,
          "标定板区域文件中第{group}组第{detail}块的单应矩阵不是3 x 3数组：{file}",
          "{file}: homography of panel group {group}, tile {detail} is not a 3 x 3 array"},
    Texts{MessageId::region_file_homography_not_number,
          "标定板区域文件中第{group}组第{detail}块的单应矩阵含有非数值：{file}",
          "{file}: homography of panel group {group}, tile {detail} holds a value that is not a "
          "number"},
    Texts{MessageId::region_file_count_missing,
          "标定板区域文件中第{group}组的配准记录缺少整数项（块, 项名：{detail}）：{file}",
          "{file}: the registration of panel group {group} needs a whole number (tile, name: "
          "{detail})"},
    Texts{
        MessageId::region_file_outcome_unknown,
        "标定板区域文件中第{group}组第{detail}块的配准记录没有可识别的“outcome”：{file}",
        "{file}: the registration of panel group {group}, tile {detail} has no known \"outcome\""},
    Texts{MessageId::region_file_not_json, "不是标定板区域文件（{detail}）：{file}",
          "{file}: is not a panel-region file: {detail}"},
    Texts{MessageId::region_file_too_large,
          "文件过大，不是所选标定板影像的标定板区域文件（字节数 / 最大：{detail}），未读取：{file}",
          "{file}: is too large to be the panel-region file of the panel images chosen (bytes / "
          "at most: {detail}); it was not read"},
    Texts{MessageId::region_file_group_count,
          "未选择正确定标板！标定板区域文件中的组数与所选标定板影像的组数不符（文件中的组数 / "
          "标定板影像组数：{detail}）：{file}",
          "{file}: holds another number of panel groups than the panel images chosen make (groups "
          "in the file / panel groups of the images: {detail})"},
    Texts{MessageId::region_file_mode_missing, "标定板区域文件需要“mode”项，取值为{detail}：{file}",
          "{file}: needs \"mode\": {detail}"},
    Texts{MessageId::region_file_regions_missing,
          "标定板区域文件需要“regions”项：每组标定板影像一个矩形列表：{file}",
          "{file}: needs \"regions\": one list of rectangles per panel group"},
    Texts{MessageId::region_file_group_rect_count,
          "标定板区域文件中第{group}组需要{detail}个矩形，每块影像一个：{file}",
          "{file}: panel group {group} needs {detail} rectangles, one per tile"},
    Texts{MessageId::region_file_homographies_not_per_group,
          "标定板区域文件的“homographies”项需要与“regions”一样每组一个列表：{file}",
          "{file}: \"homographies\" needs one list per panel group, like \"regions\""},
    Texts{MessageId::region_file_group_homography_count,
          "标定板区域文件中第{group}组的单应矩阵需要{detail}项，每块影像一项：{file}",
          "{file}: homographies of panel group {group} need {detail} entries, one per tile"},
    Texts{MessageId::region_file_registration_not_per_group,
          "标定板区域文件的“registration”项需要与“regions”一样每组一个列表：{file}",
          "{file}: \"registration\" needs one list per panel group, like \"regions\""},
    Texts{MessageId::region_file_group_registration_count,
          "标定板区域文件中第{group}组的配准记录需要{detail}项，每块影像一项：{file}",
          "{file}: registration of panel group {group} needs {detail} entries, one per tile"},
    // Products.
    Texts{MessageId::contrast_stretch_empty, "对比度拉伸：影像为空",
          "contrast stretch: empty image"},
    Texts{MessageId::contrast_stretch_channels, "对比度拉伸：影像不是单通道",
          "contrast stretch: image is not single-channel"},
    Texts{MessageId::reflectance_needs_all_bands,
          "计算反射率波段组合需要全部{detail}个波段的标定板辐亮度和标准反射率",
          "reflectance stacks need the panel radiance and standard reflectance of all {detail} "
          "bands"},
    Texts{MessageId::input_folder_no_captures, "目录中没有所选模式的影像文件：{file}",
          "{file}: holds no capture files of the chosen mode"},
    Texts{MessageId::input_folder_partial_group,
          "目录中的影像文件数不是影像组文件数的整数倍（影像文件数 / 每组文件数：{detail}）：{file}",
          "{file}: holds capture files that make no whole number of capture groups (capture files "
          "/ files per group: {detail})"},
    Texts{MessageId::capture_group_no_plane,
          "该文件所在的影像组没有给出波段组合第{detail}层的影像：{file}",
          "{file}: its capture group gives no image for stack plane {detail}"},
    Texts{MessageId::exiftool_config_folder_failed,
          "无法在该目录中建立ExifTool配置文件的专用目录（{detail}）：{file}",
          "{file}: cannot hold a private folder for the ExifTool configuration: {detail}"},
    Texts{MessageId::exiftool_config_untrusted,
          "该文件不能用作ExifTool配置文件（{detail}）：{file}",
          "{file}: is not used as ExifTool configuration: {detail}"},
    Texts{MessageId::tag_rational_zero_denominator,
          "标签{detail}是分母为0的有理数，不是数值：{file}",
          "{file}: tag {detail} is a rational with denominator 0, which is no number"},
    Texts{MessageId::xmp_packet_too_few_lines, "XMP数据包没有第{detail}行：{file}",
          "{file}: the XMP packet has no line {detail}"},
    Texts{MessageId::xmp_line_no_number,
          "XMP数据包中该行的标签之间没有数值（行号: 内容：{detail}）：{file}",
          "{file}: the XMP packet holds no number between tags on line {detail}"},
    Texts{MessageId::xmp_line_number_out_of_range,
          "XMP数据包中该行的数值超出64位浮点数范围（行号: 数值：{detail}）：{file}",
          "{file}: a number of the XMP packet is beyond the range of a 64-bit float (line "
          "{detail})"},
    Texts{MessageId::xmp_line_no_tag_pair,
          "XMP数据包中该行没有所需的标签对（行号, 标签对: 内容：{detail}）：{file}",
          "{file}: the XMP packet holds no tag pair on line {detail}"},
    Texts{MessageId::gps_altitude_ref_not_byte, "GPS标签GPSAltitudeRef不是单个字节：{file}",
          "{file}: GPSAltitudeRef is not one byte"},
    Texts{MessageId::exiftool_argument_refused, "该参数无法传给ExifTool（{detail}）：{file}",
          "{file}: cannot be given to ExifTool: {detail}"},
    Texts{MessageId::stack_left_untagged,
          "ExifTool中断且重启后仍无法写入标签，波段组合已保留但未写标签（{detail}）：{file}",
          "{file}: kept untagged: ExifTool was lost and could not tag it after starting again: "
          "{detail}"},
    Texts{MessageId::dls_tagging_failed, "ExifTool无法写入XMP-DLS标签（{detail}）：{file}",
          "{file}: ExifTool could not write the XMP-DLS tags: {detail}"},
    Texts{MessageId::gdal_driver_missing, "GDAL的GTiff驱动不可用：{file}",
          "{file}: the GTiff driver of GDAL is not available"},
    Texts{MessageId::file_not_created, "无法创建文件（{detail}）：{file}",
          "{file}: cannot be created: {detail}"},
    Texts{MessageId::stack_needs_plane, "波段组合至少需要一层：{file}",
          "{file}: a stack needs at least one plane"},
    Texts{MessageId::stack_plane_mismatch,
          "波段组合第{detail}层的数据类型或尺寸与其他层不一致：{file}",
          "{file}: plane {detail} does not match the stack's type or size"},
    Texts{MessageId::stack_file_short,
          "无法写入文件：文件字节数少于其数据字节数（文件 / 数据字节数：{detail}）：{file}",
          "{file}: cannot be written: the file holds fewer bytes than its data (file / data bytes: "
          "{detail})"},
    Texts{MessageId::file_not_read, "无法读取文件（{detail}）：{file}",
          "{file}: cannot be read: {detail}"},
    Texts{MessageId::stack_band_not_uint16, "第{detail}波段不是16位无符号整数：{file}",
          "{file}: band {detail} is not 16-bit unsigned"},
    Texts{MessageId::stack_band_not_float64, "波段组合的第{detail}个波段不是64位浮点反射率：{file}",
          "{file}: band {detail} of the stack is not 64-bit float reflectance"},
    Texts{MessageId::exiftool_send_failed, "无法向ExifTool发送命令（{detail}）：{file}",
          "{file}: cannot send a command: {detail}"},
    Texts{MessageId::exiftool_pipes_failed, "无法为ExifTool建立管道（{detail}）：{file}",
          "{file}: cannot create pipes: {detail}"},
    Texts{MessageId::exiftool_fork_failed, "无法启动进程（{detail}）：{file}",
          "{file}: cannot start: {detail}"},
    Texts{MessageId::exiftool_exec_failed, "无法启动ExifTool（{detail}）：{file}",
          "{file}: cannot start ExifTool: {detail}"},
    Texts{MessageId::exiftool_connection_lost, "与ExifTool的连接中断（{detail}）：{file}",
          "{file}: lost the connection to ExifTool: {detail}"},
    Texts{MessageId::exiftool_ended, "ExifTool意外退出（{detail}）：{file}",
          "{file}: ExifTool ended unexpectedly: {detail}"},
    Texts{MessageId::exiftool_not_running, "ExifTool未在运行：{file}",
          "{file}: ExifTool is not running"},
    Texts{MessageId::exiftool_argument_rejected, "拒绝传递参数{detail}：{file}",
          "{file}: refused the argument {detail}"},
    Texts{MessageId::exiftool_no_status, "ExifTool未报告状态（{detail}）：{file}",
          "{file}: ExifTool reported no status: {detail}"},
    Texts{MessageId::exiftool_timed_out, "ExifTool在{detail}内没有响应，已被结束：{file}",
          "{file}: ExifTool gave no answer within {detail} and was ended"},
    // Irradiance.
    Texts{MessageId::xls_cell_outside,
          "工作表单元格超出65536行 x 256列（工作表 (行, 列)：{detail}）",
          "a cell lies outside 65536 rows x 256 columns (sheet (row, column): {detail})"},
    Texts{MessageId::xls_text_too_long,
          "工作表单元格的文本超过32767个字符（工作表 (行, 列)：{detail}）",
          "the text of a cell is longer than 32767 characters (sheet (row, column): {detail})"},
    Texts{MessageId::xls_sheet_name_length, "工作表名称“{detail}”必须为1到31个字符",
          "sheet name \"{detail}\" must have 1 to 31 characters"},
    Texts{MessageId::xls_sheet_name_chars, "工作表名称“{detail}”含有以下字符之一：: \\ / ? * [ ]",
          "sheet name \"{detail}\" holds one of : \\ / ? * [ ]"},
    Texts{MessageId::xls_sheet_name_twice, "工作表名称“{detail}”重复",
          "sheet name \"{detail}\" is used twice"},
    Texts{MessageId::xls_no_sheet, "工作簿至少需要一个工作表",
          "a workbook needs at least one sheet"},
    Texts{MessageId::xls_write_failed, "写入工作簿失败：{file}",
          "{file}: writing the workbook failed"},
    Texts{MessageId::track_too_few_positions, "计算航迹方向至少需要两个位置，实际只有{detail}个",
          "track bearing: needs at least two positions, got {detail}"},
    Texts{MessageId::heading_count_mismatch,
          "航向校正：偏航角个数与位置个数不符（偏航角 / 位置：{detail}）",
          "heading correction: the yaws do not match the positions (yaws / positions: {detail})"},
    Texts{MessageId::panel_heading_no_group, "标定板航向偏差：没有标定板影像组",
          "panel heading offset: no panel capture group"},
    Texts{MessageId::smoothing_window_invalid, "平滑窗口必须是正奇数，实际为{detail}",
          "smoothing window must be odd and positive, got {detail}"},
    Texts{MessageId::dls_perpendicular,
          "DLS与太阳方向成90度（偏航角, 俯仰角, 横滚角：{detail}），其读数无法校正到水平：{file}",
          "{file}: the DLS stands at 90 degrees to the sun (yaw, pitch, roll: {detail}); its "
          "reading cannot be levelled"},
    Texts{MessageId::attitude_rows_unequal, "姿态表各行长度不一致",
          "attitude table rows of unequal length"},
    Texts{MessageId::dls_rows_unequal, "DLS序列各行长度不一致",
          "DLS series rows of unequal length"},
    Texts{MessageId::group_files_count, "每个影像组应有一个文件名",
          "one file name per capture group expected"},
    Texts{MessageId::panel_group_no_dls,
          "第{group}组标定板影像没有{band}波段的DLS读数：其文件缺失：{file}",
          "{file}: panel capture group {group} has no DLS reading of band {band}: its file is "
          "missing"},
    Texts{MessageId::panel_dls_zero, "标定板处{band}波段的DLS读数为0，无法用于缩放整个航线：{file}",
          "{file}: the DLS reading of band {band} at the panel is 0: it cannot scale the flight"},
    Texts{MessageId::no_panel_group, "没有用于缩放辐照度的标定板影像组",
          "no panel capture group to scale the irradiance with"},
    Texts{MessageId::panel_radiance_group_count,
          "标定板辐亮度的组数与所选标定板影像组数不符（辐亮度组数 / 所选组数：{detail}）",
          "the panel radiances do not match the panel capture groups chosen (radiance groups / "
          "groups chosen: {detail})"},
    Texts{MessageId::panel_radiance_band_count,
          "第{group}组标定板辐亮度的波段数不符（已有 / 所需：{detail}）",
          "panel radiances of panel capture group {group} hold the wrong number of bands (held / "
          "needed: {detail})"},
    Texts{MessageId::standard_reflectance_zero, "{band}波段的标准反射率为0",
          "the standard reflectance of band {band} is 0"},
    Texts{MessageId::no_panel_images, "未选择标定板影像", "no calibration panel images chosen"},
    // Fluorescence.
    Texts{MessageId::sif_irradiance_mismatch, "本次处理的辐照度与{detail}个影像组不符：{file}",
          "{file}: the irradiance of the run does not match its {detail} capture groups"},
    Texts{MessageId::stack_too_few_bands, "波段组合只有{detail}个波段，少于本模式所需：{file}",
          "{file}: has {detail} bands, fewer than the mode needs"},
    Texts{MessageId::sif_source_tags_unreadable, "无法读取其标签（{detail}）：{file}",
          "{file}: cannot read its tags: {detail}"},
    Texts{MessageId::sif_not_one_plane, "SIF影像必须是单层32位浮点影像：{file}",
          "{file}: a SIF image is one 32-bit plane"},
    Texts{MessageId::sif_source_missing, "SIF标签的来源影像不存在：{file}",
          "{file}: the source image of the SIF tags does not exist"},
    Texts{MessageId::sif_too_large, "SIF影像过大，无法存入TIFF文件：{file}",
          "{file}: a SIF image this large does not fit a TIFF file"},
    // Reflectance corrected for the sun's drift.
    Texts{MessageId::sun_correction_no_irradiance,
          "本次处理没有该影像组的辐照度，不写辐照度校正反射率：{file}",
          "{file}: no irradiance-corrected reflectance: the run has no irradiance for this "
          "exposure"},
    Texts{MessageId::sun_correction_irradiance_unusable,
          "该影像组{band}波段的辐照度为{detail} W m-2 nm-1，不是正数，不写辐照度校正反射率：{file}",
          "{file}: no irradiance-corrected reflectance: its irradiance at {band} is {detail} W "
          "m-2 nm-1, not a positive number"},
    Texts{MessageId::sun_correction_dls_gain,
          "该影像组的DLS增益为{detail}而不是1（DLS过曝或无响应），不写辐照度校正反射率：{file}",
          "{file}: no irradiance-corrected reflectance: its DLS gain is {detail}, not 1 (the DLS "
          "saturated or did not respond)"},
    Texts{MessageId::sun_correction_panel_unusable,
          "定标板处{band}波段的辐照度为{detail} W m-2 nm-1，不是正数，无法写辐照度校正反射率",
          "the irradiance at the panel at {band} is {detail} W m-2 nm-1, not a positive number: "
          "no irradiance-corrected reflectance can be written"},
    Texts{MessageId::sun_correction_sif_wrong_size,
          "SIF影像尺寸（{detail}）与反射率波段组合不符：{file}",
          "{file}: the SIF image ({detail}) does not match the size of the reflectance stack"},
    // Run driver and report.
    Texts{MessageId::window_no_reflectance_row, "窗口中没有{band}波段的反射率行",
          "the window has no reflectance row for band {band}"},
    Texts{MessageId::stage_unavailable, "此版本中没有处理步骤{detail}",
          "stage {detail} is not available in this build"},
    Texts{MessageId::file_read_failed, "无法读取文件：{file}", "{file}: cannot be read"},
    Texts{MessageId::file_write_failed, "无法写入文件：{file}", "{file}: cannot be written"},
    Texts{MessageId::json_not_parsed, "无法解析JSON文件（{detail}）：{file}", "{file}: {detail}"},
    Texts{MessageId::run_record_missing, "无法读取处理记录（该输出目录中没有处理记录）：{file}",
          "{file}: cannot be read (no run record in this output folder)"},
    Texts{MessageId::run_record_not_json, "不是处理记录文件（{detail}）：{file}",
          "{file}: is not a run record: {detail}"},
    Texts{MessageId::run_record_field_missing, "处理记录缺少字段{detail}：{file}",
          "{file}: the run record has no field {detail}"},
    Texts{MessageId::run_record_field_mistyped, "处理记录字段{detail}：{file}",
          "{file}: run record field {detail}"},
    Texts{MessageId::run_record_path_outside, "处理记录字段{detail}指向输出目录之外：{file}",
          "{file}: run record field {detail} points outside the output folder"},
    Texts{MessageId::sif_unreadable, "无法作为32位浮点SIF影像读取：{file}",
          "{file}: cannot be read as a 32-bit float SIF image"},
    // Window and run driver.
    Texts{MessageId::output_folder_missing, "配准结果目录不存在：{file}",
          "the output folder does not exist: {file}"},
    Texts{MessageId::output_folder_not_writable, "配准结果目录不可写入：{file}",
          "the output folder cannot be written to: {file}"},
    Texts{MessageId::output_folder_is_root, "不能把文件系统根目录作为配准结果目录：{file}",
          "the root of the file system cannot be the output folder: {file}"},
    Texts{MessageId::output_folder_not_created, "无法创建配准结果目录：{file}（{detail}）",
          "the output folder cannot be created: {file} ({detail})"},
    Texts{MessageId::product_folder_not_folder,
          "此处应为产品目录，却不是目录（文件或其他），处理未开始：{file}",
          "{file}: stands where a product folder goes and is not a folder; nothing was processed"},
    Texts{MessageId::product_folder_not_writable, "产品目录不可写入，处理未开始：{file}",
          "{file}: the product folder cannot be written to; nothing was processed"},
    Texts{MessageId::temp_folder_missing, "环境变量{detail}所指的临时目录不存在：{file}",
          "{file}: the temporary folder that {detail} names does not exist"},
    Texts{MessageId::temp_folder_not_folder, "环境变量{detail}所指的临时目录不是目录：{file}",
          "{file}: the temporary folder that {detail} names is not a folder"},
    Texts{MessageId::temp_folder_not_writable, "环境变量{detail}所指的临时目录不可写入：{file}",
          "{file}: the temporary folder that {detail} names cannot be written to"},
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

// Walks the table at compile time and checks that entry i carries the id whose numeric value is i.
// message_text indexes by that value, so an entry placed out of order, or one missing from the
// middle, would otherwise return a different message's text. This check turns that into a build
// failure. It only walks the table, so it cannot see an id whose value lies past the last entry;
// such an id reaches kCatalogue.at at run time instead.
constexpr bool catalogue_in_order() {
  for (std::size_t i = 0; i < kCatalogue.size(); ++i) {
    // The cast takes the enum's numeric value, which must match the position. For example, the
    // first entry must have value 0, the second value 1, and so on to the end.
    if (static_cast<std::size_t>(kCatalogue[i].id) != i) return false;
  }
  // Reached only when every entry matched its index.
  return true;
}
// Runs during compilation, so a table that is out of order stops the build before any message can
// be shown with the wrong words.
static_assert(catalogue_in_order(), "every MessageId has its texts, in enum order");

// A text's own words around {file} are dropped with it when the fault concerns no file.
std::string without_file(std::string text) {
  // Two spellings are removed, each at its first match only. One is the Chinese "：{file}"; the
  // fullwidth colon is several bytes in UTF-8, and find matches it as a byte sequence. The other
  // is the English "{file}: ". For example, "{file}: the image is empty" becomes "the image is
  // empty", and the Chinese text loses its closing colon and placeholder. Any other placement of
  // {file} is left as it stands and later filled from the empty path.
  for (const std::string_view part : {"：{file}", "{file}: "}) {
    // The if-initialiser keeps the position local to each spelling. Only the first occurrence is
    // erased, so a second copy of the same spelling in one text would remain.
    if (const auto at = text.find(part); at != std::string::npos) text.erase(at, part.size());
  }
  // The parameter was taken by value, so the string that message_text moved in is edited and
  // returned without another copy.
  return text;
}

}  // namespace

// Renders one catalogue message. For example, tag_not_found in English with file "/a/b.tif" and
// detail "X" gives "/a/b.tif: tag X not found". With no file, it gives "tag X not found", because
// the "{file}: " prefix is dropped before formatting. Error(const Message&) calls this with only
// the message, so the default language chosen by the declaration decides what() for every
// catalogue error.
std::string message_text(const Message& message, Language language) {
  // at() checks the index, so an id with no entry throws std::out_of_range instead of reading past
  // the table; the static_assert guarantees that an index that is present matches its id.
  const Texts& texts = kCatalogue.at(static_cast<std::size_t>(message.id));
  // Any language other than chinese gets the English text. The literal is copied into a
  // std::string because without_file edits it.
  std::string text = language == Language::chinese ? texts.chinese : texts.english;
  // Only an empty path counts as no file; a non-empty path keeps the placeholder and is shown in
  // full.
  if (message.file.empty()) text = without_file(std::move(text));
  // fmt::runtime is needed because the format string is chosen at run time. As a result, a
  // placeholder with an unknown name or an unmatched brace throws fmt::format_error here rather
  // than failing the build. Arguments a text does not name are ignored, so each text can use any
  // subset of the four. The path goes in through path::string(), the native narrow form.
  return fmt::format(fmt::runtime(text), fmt::arg("file", message.file.string()),
                     fmt::arg("band", message.band), fmt::arg("group", message.group),
                     fmt::arg("detail", message.detail));
}

}  // namespace radcal
