#include "products/stack_tagger.hpp"

#include <system_error>
#include <vector>

#include "common/error.hpp"
#include "common/messages.hpp"
#include "products/error_log.hpp"
#include "products/exiftool_placement.hpp"

namespace radcal {

namespace {

// The EXIF values are raw codes and numbers, so that process takes every value without print
// conversion (-n).
const std::vector<std::string> kExifCommonArgs = {"-n"};

// Drops every tag argument that cannot travel in ExifTool's argument stream, with a log line;
// the stack's own path was checked before the run began and must never be dropped.
std::vector<std::string> passable(const std::vector<std::string>& args, const fs::path& product,
                                  const fs::path& log_file) {
  std::vector<std::string> kept;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto refusal = argument_refusal(args[i]);
    if (!refusal) {
      kept.push_back(args[i]);
      continue;
    }
    if (i + 1 == args.size())
      throw Error(Message(MessageId::exiftool_argument_refused, product, *refusal));
    const std::string tag = args[i].substr(0, args[i].find('='));
    write_to_log(product.string() + ": tag " + tag + " not written, its value cannot be passed (" +
                     *refusal + ")",
                 log_file);
  }
  return kept;
}

// ExifTool rewrites a file through a copy beside it; one killed in the middle leaves the copy,
// and the next ExifTool would refuse the file.
void remove_exiftool_copy(const fs::path& stack) {
  std::error_code ignored;
  fs::remove(fs::path(fs::absolute(stack).string() + "_exiftool_tmp"), ignored);
}

// ExifTool's complaints as one log line.
std::string one_line(std::string text) {
  for (char& c : text)
    if (c == '\n' || c == '\r') c = ' ';
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

}  // namespace

StackTagger::StackTagger(const fs::path& exiftool_path, const fs::path& config_path,
                         std::chrono::milliseconds time_limit)
    : exiftool_path_(exiftool_path), config_path_(config_path), time_limit_(time_limit) {
  check_trusted_file(config_path_);
  exif_.emplace(exiftool_path_, std::nullopt, kExifCommonArgs, time_limit_);
  dls_.emplace(exiftool_path_, config_path_, std::vector<std::string>{}, time_limit_);
}

std::optional<std::string> StackTagger::start_missing() {
  if (!dls_ || !dls_->running()) check_trusted_file(config_path_);
  try {
    if (!exif_ || !exif_->running()) {
      exif_.emplace(exiftool_path_, std::nullopt, kExifCommonArgs, time_limit_);
    }
    if (!dls_ || !dls_->running()) {
      dls_.emplace(exiftool_path_, config_path_, std::vector<std::string>{}, time_limit_);
    }
  } catch (const Error& e) {
    return e.what();
  }
  return std::nullopt;
}

std::optional<std::string> StackTagger::tag(const fs::path& stack, const fs::path& product,
                                            const StackTagValues& values, Mode mode,
                                            const fs::path& log_file) {
  // One start of ExifTool at most after a loss, so a program that dies on every stack, or is
  // gone, costs each stack two tries at most and never stops the run.
  std::string reason;
  for (int attempt = 1; attempt <= 2; ++attempt) {
    remove_exiftool_copy(stack);
    if (const auto not_started = start_missing()) {
      reason = *not_started;
      break;
    }
    try {
      tag_once(stack, product, values, mode, log_file);
      return std::nullopt;
    } catch (const ExifToolLost& e) {
      reason = e.what();
    }
    if (attempt == 1) {
      write_to_log(
          product.string() + ": " + reason + "; ExifTool started again to tag it once more",
          log_file);
    }
  }
  remove_exiftool_copy(stack);
  return reason;
}

void StackTagger::tag_once(const fs::path& stack, const fs::path& product,
                           const StackTagValues& values, Mode mode, const fs::path& log_file) {
  try {
    const ExifToolResult exif =
        exif_->execute(passable(exif_tagging_arguments(stack, values, mode), product, log_file));
    if (exif.status != 0 || !exif.errors.empty()) {
      write_to_log(product.string() + ": EXIF tags " +
                       (exif.status != 0 ? "not written" : "written with warnings") + ": " +
                       one_line(exif.errors),
                   log_file);
    }
  } catch (const ExifToolLost&) {
    throw;
  } catch (const Error& e) {
    write_to_log(product.string() + ": EXIF tags not written: " + e.reason(), log_file);
  }

  std::string failure;  // for the log
  std::string why;      // for the operator
  try {
    const ExifToolResult dls =
        dls_->execute(passable(dls_tagging_arguments(stack, values), product, log_file));
    if (dls.status != 0) {
      why = "status " + std::to_string(dls.status) + ": " + one_line(dls.errors);
      failure = "ExifTool could not write the XMP-DLS tags (status " + std::to_string(dls.status) +
                "): " + one_line(dls.errors);
    }
  } catch (const ExifToolLost&) {
    throw;
  } catch (const Error& e) {
    why = e.reason();
    failure = "ExifTool could not write the XMP-DLS tags: " + e.reason();
  }
  if (!failure.empty()) {
    write_to_log(product.string() + ": " + failure, log_file);
    throw Error(Message(MessageId::dls_tagging_failed, product, why));
  }
}

}  // namespace radcal
