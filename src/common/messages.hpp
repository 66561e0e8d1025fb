#pragma once
// The one catalogue of the messages the system adds to the operator's own texts (the warnings and
// status lines the window and the command line show beyond those fixed by the rig's workflow).
// Each message has a Chinese text, which the window and the command line both show, and an
// English gloss for logs and for readers of the code. A text names its parameters, filled from the
// Message: {file} (the whole path), {band} ("750nm"), {group} (a capture or panel capture group,
// counted from 1) and {detail} (what a library or the system reported).

#include <filesystem>
#include <string>
#include <utility>

namespace radcal {

enum class MessageId {
  // Capture files: listing a flight folder, grouping its captures, and reading their TIFF tags
  // and XMP packet. A {detail} of several values gives them in the order the text names them.
  folder_missing,
  folder_not_listed,
  folder_not_a_folder,
  folder_blocked_by_file,
  folder_not_created,
  file_name_too_short,
  capture_group_empty,
  capture_group_band_unknown,
  capture_group_band_missing,
  capture_group_band_doubled,
  capture_group_mixed,
  panel_group_band_unknown,
  panel_group_band_missing,
  panel_group_band_doubled,
  panel_group_mixed,
  tiff_not_tiff,
  tiff_damaged,
  tiff_unreadable,
  tag_not_found,
  tag_not_text,
  tag_not_integer,
  tag_not_number,
  tag_not_bytes,
  gps_directory_missing,
  gps_tag_not_found,
  gps_tag_not_rationals,
  gps_tag_not_degrees,
  gps_tag_zero_denominator,
  date_time_malformed,
  date_time_out_of_range,
  xmp_packet_missing,
  xmp_tag_not_found,
  xmp_value_not_decimal,
  xmp_value_unclosed,
  xmp_list_unusable_window,
  xmp_list_too_short,
  xmp_list_element_cut,
  xmp_list_element_unlabelled,
  xmp_tag_holds_text,
  xmp_tag_not_one_value,
  band_not_in_mode,
  // Radiometry: the calibration records of the bands, the flat field, and radiance images.
  image_empty,
  image_channels,
  image_undecodable,
  image_wrong_type,
  image_wrong_size,
  mosaic_not_single_channel,
  calibration_a0_zero,
  calibration_exposure_zero,
  image_exposure_zero,
  exposure_value_unusable,
  vignetting_zero,
  vignetting_centre_near_edge,
  crosstalk_singular,
  flat_field_size_mismatch,
  flat_field_not_float,
  flat_field_unreadable,
  flat_field_file_size,
  flat_field_value_unusable,
  band_tag_unknown,
  capture_group_too_few_files,
  single_band_model_missing,
  mosaic_model_missing,
  demosaic_empty,
  demosaic_channels,
  // Registration of the bands onto the reference band.
  registration_input_empty,
  registration_reference_empty,
  registration_input_channels,
  registration_reference_channels,
  registration_reference_wrong_size,
  alignment_image_empty,
  // Files in general: reading an input, writing a product under its final name.
  file_not_found,
  path_is_folder,
  path_is_fifo,
  path_is_socket,
  path_is_device,
  file_unreadable,
  file_not_written,
  file_not_placed,
  log_not_regular_file,
  decimal_not_parsed,
  // Panel captures: the operator's panel regions and homographies, their file, and the panel
  // radiance of each band. {group} counts panel capture groups from 1.
  review_canvas_no_tile,
  review_canvas_tile_format,
  panel_margin_invalid,
  panel_images_not_whole_groups,
  panel_homography_singular,
  panel_homography_outside,
  panel_regions_group_count,
  panel_homographies_group_count,
  panel_group_entries_missing,
  panel_region_outside_canvas,
  panel_region_empty,
  panel_homography_missing,
  panel_file_not_band,
  panel_group_band_no_value,
  region_file_rect_malformed,
  region_file_rect_not_whole,
  region_file_rect_outside,
  region_file_homography_malformed,
  region_file_homography_not_number,
  region_file_count_missing,
  region_file_outcome_unknown,
  region_file_not_json,
  region_file_mode_missing,
  region_file_regions_missing,
  region_file_group_rect_count,
  region_file_homographies_not_per_group,
  region_file_group_homography_count,
  region_file_registration_not_per_group,
  region_file_group_registration_count,
  // Products: band stacks, their tags written through ExifTool, and the GeoTIFF writer.
  contrast_stretch_empty,
  contrast_stretch_channels,
  reflectance_needs_all_bands,
  input_folder_no_captures,
  input_folder_partial_group,
  capture_group_no_plane,
  exiftool_config_folder_failed,
  exiftool_config_untrusted,
  tag_rational_zero_denominator,
  xmp_packet_too_few_lines,
  xmp_line_no_number,
  xmp_line_number_out_of_range,
  xmp_line_no_tag_pair,
  gps_altitude_ref_not_byte,
  exiftool_argument_refused,
  stack_left_untagged,
  dls_tagging_failed,
  gdal_driver_missing,
  file_not_created,
  stack_needs_plane,
  stack_plane_mismatch,
  stack_file_short,
  file_not_read,
  stack_band_not_uint16,
  exiftool_send_failed,
  exiftool_pipes_failed,
  exiftool_fork_failed,
  exiftool_exec_failed,
  exiftool_connection_lost,
  exiftool_ended,
  exiftool_not_running,
  exiftool_argument_rejected,
  exiftool_no_status,
  exiftool_timed_out,
  // Irradiance: the DLS readings along the flight, the panel's irradiance and the workbook.
  xls_cell_outside,
  xls_text_too_long,
  xls_sheet_name_length,
  xls_sheet_name_chars,
  xls_sheet_name_twice,
  xls_no_sheet,
  xls_write_failed,
  track_too_few_positions,
  heading_count_mismatch,
  panel_heading_no_group,
  smoothing_window_invalid,
  dls_perpendicular,
  attitude_rows_unequal,
  dls_rows_unequal,
  group_files_count,
  panel_group_no_dls,
  panel_dls_zero,
  no_panel_group,
  panel_radiance_group_count,
  panel_radiance_band_count,
  standard_reflectance_zero,
  folder_no_capture_files,
  no_panel_images,
  capture_band_out_of_place,
  last_group_short,
  // Fluorescence: SIF images from the radiance stacks and the irradiance.
  sif_irradiance_mismatch,
  stack_too_few_bands,
  sif_source_tags_unreadable,
  sif_not_one_plane,
  sif_source_missing,
  sif_too_large,
  // The run driver, its run record and the quality report.
  window_no_reflectance_row,
  stage_unavailable,
  file_read_failed,
  file_write_failed,
  json_not_parsed,
  run_record_missing,
  run_record_not_json,
  run_record_field_missing,
  run_record_field_mistyped,
  run_record_path_outside,
  sif_unreadable,
  // The window: output folder picks and the operator's own warnings.
  // Output folder picks: the run writes into it, so it must exist, take files and not be "/".
  output_folder_missing,
  output_folder_not_writable,
  output_folder_is_root,
  output_folder_not_created,
  // Panel review windows.
  panel_image_unreadable,
  panel_reference_wrong_size,
  panel_review_failed,
  review_waiting_for_key,
  // Panel finding without the operator, per band tile of a panel capture group; the operator then
  // picks that group by hand.
  panel_not_found,
  panel_two_candidates,
  panel_region_too_small,
  // A failure that carried no text of its own.
  unknown_fault,
};

struct Message {
  explicit Message(MessageId message_id, std::filesystem::path about_file = {},
                   std::string what_detail = {}, std::string of_band = {}, int of_group = 0)
      : id(message_id),
        file(std::move(about_file)),
        detail(std::move(what_detail)),
        band(std::move(of_band)),
        group(of_group) {}

  MessageId id;
  std::filesystem::path file;
  std::string detail;
  std::string band;
  int group;
};

enum class Language { chinese, english };

// The message's text with its parameters filled in.
std::string message_text(const Message& message, Language language = Language::chinese);

}  // namespace radcal
