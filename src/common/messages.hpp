#pragma once
// The one catalogue of the messages the system adds to the operator's own texts (the warnings and
// status lines the window and the command line show beyond those fixed by the rig's workflow).
// Each message has a Chinese text, which the window and the command line both show, and an
// English gloss for logs and for readers of the code. A text names its parameters, filled from the
// Message: {file} (the whole path), {band} ("750nm"), {group} (panel capture group, from 1) and
// {detail} (what a library or the system reported).

#include <filesystem>
#include <string>
#include <utility>

namespace radcal {

enum class MessageId {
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
