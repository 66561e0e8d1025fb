/*
 * Registers the raw images of panel capture groups onto each group's reference image, and turns
 * registration reports that did not end estimated into fallback lines. register_panel_groups reads
 * a group's reference image and builds a PanelGroupRegistration. Its workers claim tiles from a
 * shared counter, prepare the reference features once and queue each tile's result or exception
 * under a mutex. The caller drains that queue with next_finished until all_handed_out. Results
 * land in per-group vectors by sensor offset, so the reference tile's slot stays empty.
 */
#include "panel/panel_registration.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <opencv2/imgcodecs.hpp>
#include <thread>

#include "capture/listing.hpp"
#include "common/cancellation.hpp"
#include "common/error.hpp"
#include "common/messages.hpp"
#include "radiometry/demosaic.hpp"
#include "radiometry/image_file.hpp"
#include "registration/img_registration.hpp"

namespace radcal {

cv::Mat read_raw_panel_image(const fs::path& file) {
  cv::Mat raw = decode_capture(file, cv::IMREAD_ANYDEPTH);
  // An empty matrix from decoding is treated as an unreadable file, so no empty image reaches
  // registration.
  if (raw.empty()) throw Error(Message{MessageId::panel_image_unreadable, file});
  return raw;
}

cv::Mat registration_image(const cv::Mat& raw, Sensor tile) {
  return is_mosaic(tile) ? HLD1(raw).G : raw;
}

PanelTileRegistration register_panel_tile(const cv::Mat& reference_raw, const fs::path& file,
                                          Sensor tile) {
  const PanelRegistration r =
      img_registration(reference_raw, registration_image(read_raw_panel_image(file), tile));
  return {from_matx(r.homography), r.aligned, {r.outcome, r.counts}};
}

std::string panel_fallback_line(const std::string& group_prefix, const std::string& band,
                                const RegistrationReport& report) {
  return fallback_line("定标板 " + group_prefix, band, report, kPanelFallbackName);
}

std::vector<std::string> panel_fallback_lines(const std::vector<CaptureGroup>& groups,
                                              const PanelRegistrationReports& reports) {
  std::vector<std::string> lines;
  // Both loops stop at the shorter of the two sizes, so lists of different lengths drop their
  // extra entries instead of indexing past either one.
  for (std::size_t g = 0; g < reports.size() && g < groups.size(); ++g) {
    const std::vector<fs::path> files = groups[g].files();
    for (std::size_t t = 0; t < reports[g].size() && t < files.size(); ++t) {
      const auto& report = reports[g][t];
      // Empty report slots and tiles that ended estimated give no line.
      if (report && !report->estimated())
        lines.push_back(panel_fallback_line(groups[g].prefix, band_tag(files[t]), *report));
    }
  }
  return lines;
}

struct PanelGroupRegistration::Shared {
  cv::Mat reference_raw;
  CaptureGroup group;
  std::vector<Sensor> tiles;  // every tile but the reference, in band order

  // Detected by the first tile that needs them; the others wait for them.
  std::once_flag reference_once;
  // Meaningful only when reference_failure is empty, after reference_once has run.
  ReferenceFeatures reference;
  std::exception_ptr reference_failure;

  // Index of the next unclaimed tile; each post-increment gives one index to exactly one worker.
  std::atomic<std::size_t> next{0};
  // Set by the destructor so that no worker claims another tile after the one in hand.
  std::atomic<bool> stop{false};
  std::mutex mutex;
  std::condition_variable finished_changed;
  std::deque<Finished> finished;

  void work() {
    // A worker keeps claiming tiles until an index reaches tiles.size() or stop is set.
    for (std::size_t i = next++; i < tiles.size() && !stop; i = next++) {
      const Sensor tile = tiles[i];
      Finished done{tile, std::nullopt, nullptr};
      try {
        throw_if_cancelled();
        const cv::Mat other = registration_image(read_raw_panel_image(group.file(tile)), tile);
        // The failure is caught inside the call_once body so the flag still counts as done. An
        // escaping exception would let the next worker run prepare_reference again; this way every
        // worker rethrows the same stored failure.
        std::call_once(reference_once, [this] {
          try {
            reference = prepare_reference(reference_raw);
          } catch (...) {
            reference_failure = std::current_exception();
          }
        });
        if (reference_failure) std::rethrow_exception(reference_failure);
        const PanelRegistration r = img_registration(reference, other);
        done.result =
            PanelTileRegistration{from_matx(r.homography), r.aligned, {r.outcome, r.counts}};
      } catch (...) {
        // Any failure, cancellation included, is queued as this tile's result instead of ending
        // the worker, so the caller gets one Finished for each claimed tile.
        done.failure = std::current_exception();
      }
      {
        const std::lock_guard lock(mutex);
        finished.push_back(std::move(done));
      }
      // Notified after the lock is released, so a woken waiter can take the mutex at once.
      finished_changed.notify_all();
    }
  }
};

PanelGroupRegistration::PanelGroupRegistration(const cv::Mat& reference_raw,
                                               const CaptureGroup& group)
    : shared_(std::make_shared<Shared>()) {
  shared_->reference_raw = reference_raw;
  shared_->group = group;
  for (Sensor tile : mode_sensors(group.mode)) {
    if (tile != kReferenceSensor) shared_->tiles.push_back(tile);
  }
  // hardware_concurrency may return 0, hence the floor of 1. Workers never outnumber tiles: 8
  // cores and 4 tiles start 4 threads, and no tiles start none.
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t count = std::min(cores, shared_->tiles.size());
  for (std::size_t i = 0; i < count; ++i) {
    // Each worker holds the shared state, which outlives this object when the workers are left
    // to end on their own.
    workers_.emplace_back([shared = shared_] { shared->work(); });
  }
}

PanelGroupRegistration::~PanelGroupRegistration() {
  // Set before joining, so the wait covers only the tiles already in hand.
  shared_->stop = true;
  const bool leaving = cancellation_requested();
  for (std::thread& worker : workers_) {
    if (leaving) {
      worker.detach();
    } else {
      worker.join();
    }
  }
}

std::optional<PanelGroupRegistration::Finished> PanelGroupRegistration::next_finished(
    std::chrono::milliseconds wait) {
  std::unique_lock lock(shared_->mutex);
  if (!shared_->finished_changed.wait_for(lock, wait,
                                          [this] { return !shared_->finished.empty(); }))
    return std::nullopt;
  Finished done = std::move(shared_->finished.front());
  shared_->finished.pop_front();
  // Only tiles returned here count, failed or not, so all_handed_out turns true once the caller
  // has seen every tile.
  ++handed_out_;
  return done;
}

bool PanelGroupRegistration::all_handed_out() const {
  return handed_out_ == shared_->tiles.size();
}

PanelGroupsRegistration register_panel_groups(const std::vector<CaptureGroup>& groups) {
  PanelGroupsRegistration all;
  for (const CaptureGroup& group : groups) {
    const auto tile_count = static_cast<std::size_t>(sensor_count(group.mode));
    // One empty slot per tile of the mode; the workers fill every slot except the reference
    // tile's.
    auto& tiles = all.homographies.emplace_back(tile_count);
    auto& reports = all.reports.emplace_back(tile_count);
    // The reference is read before any worker starts, so an unreadable reference throws without
    // starting threads.
    PanelGroupRegistration registration(read_raw_panel_image(group.file(kReferenceSensor)), group);
    // The failure of the first tile in band order, whatever order the tiles finish in.
    std::optional<PanelGroupRegistration::Finished> failed;
    while (!registration.all_handed_out()) {
      auto done = registration.next_finished(std::chrono::hours(1));
      // A timeout only means nothing finished yet; the loop waits again.
      if (!done) continue;
      if (done->failure) {
        if (!failed || done->tile < failed->tile) failed = std::move(done);
      } else {
        // Slots are indexed by sensor offset, not by the order in which tiles finished.
        const std::size_t t = sensor_offset(done->tile);
        tiles[t] = done->result->homography;
        reports[t] = done->result->report;
      }
    }
    // Rethrown only after every tile has been drained, so the destructor run during unwinding
    // finds no tile still in hand.
    if (failed) std::rethrow_exception(failed->failure);
  }
  return all;
}

}  // namespace radcal
