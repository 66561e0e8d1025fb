// The pickers: each path button asks its dialog and keeps a choice its check accepts, the panel
// button its images in whole capture groups, and the panel-region button opens the review windows.

#include "window/main_window.hpp"

#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QStringList>
#include <algorithm>
#include <system_error>

#include "app/output_folder.hpp"
#include "capture/capture_group.hpp"
#include "common/messages.hpp"
#include "panel/panel_registration.hpp"
#include "window/input_checks.hpp"
#include "window/input_gate.hpp"
#include "window/review_windows.hpp"

namespace radcal {

namespace {

QString path_text(const fs::path& path) {
  return to_qstring(path);
}

QString catalogue_text(const Message& message) {
  return QString::fromStdString(message_text(message));
}

// Keys of the remembered dialog folders, one per picker.
constexpr const char* kInputFolderPicker = "tif_input_path";
constexpr const char* kFlatFieldPicker = "NU_input_path";
constexpr const char* kGreyPanelPicker = "NU_gray_path";
constexpr const char* kOutputFolderPicker = "tif_output_path";
constexpr const char* kPanelImagesPicker = "gray_path";

bool any_fallback(const PanelRegistrationReports& reports) {
  return std::any_of(reports.begin(), reports.end(), [](const auto& group) {
    return std::any_of(group.begin(), group.end(),
                       [](const auto& report) { return report && !report->estimated(); });
  });
}

}  // namespace

void MainWindow::show_warning(const QString& text) {
  dialogs_->warn(this, text);
}

fs::path MainWindow::dialog_start(const char* picker) const {
  const QVariant kept = dialog_folders_->value(QStringLiteral("folders/") + QLatin1String(picker));
  if (!kept.isValid()) return {};
  const fs::path folder = to_path(kept.toString());
  std::error_code ec;
  return fs::is_directory(folder, ec) ? folder : fs::path();
}

void MainWindow::remember_folder(const char* picker, const fs::path& folder) {
  dialog_folders_->setValue(QStringLiteral("folders/") + QLatin1String(picker), path_text(folder));
  dialog_folders_->sync();
}

void MainWindow::get_tif_input_path() {
  const auto folder = dialogs_->choose_folder(this, QStringLiteral("请选择一个目录"),
                                              dialog_start(kInputFolderPicker));
  if (!folder) return;
  if (!input_folder_acceptable(*folder)) {
    show_warning(QStringLiteral("原始影像目录错误！"));
    return;
  }
  settings.tif_input_path = *folder;
  tif_input_entry->setText(path_text(*folder));
  remember_folder(kInputFolderPicker, *folder);
}

void MainWindow::get_NU_input_path() {
  const auto file =
      dialogs_->choose_file(this, QStringLiteral("请选择一个文件"),
                            QStringLiteral("校正矩阵文件 (*.bin)"), dialog_start(kFlatFieldPicker));
  if (!file) return;
  if (!flat_field_acceptable(*file)) {
    show_warning(QStringLiteral("校正矩阵文件错误！"));
    return;
  }
  settings.NU_input_path = *file;
  NU_input_entry->setText(path_text(*file));
  remember_folder(kFlatFieldPicker, file->parent_path());
}

void MainWindow::get_NU_gray_path() {
  const auto file = dialogs_->choose_file(this, QStringLiteral("请选择一个文件"),
                                          QStringLiteral("纯灰板图像 (*761nm.tif)"),
                                          dialog_start(kGreyPanelPicker));
  if (!file) return;
  if (!grey_panel_acceptable(*file)) {
    show_warning(QStringLiteral("纯灰板图像错误！"));
    return;
  }
  settings.NU_gray_path = *file;
  NU_gray_entry->setText(path_text(*file));
  remember_folder(kGreyPanelPicker, file->parent_path());
}

void MainWindow::get_tif_output_path() {
  const auto folder = dialogs_->choose_folder(this, QStringLiteral("请选择一个目录"),
                                              dialog_start(kOutputFolderPicker));
  if (!folder) return;
  // The dialog's completer can hand back a folder that is not there, or "/": a run would only
  // fail on it later, after the stages had started.
  if (const auto refusal = output_folder_refusal(*folder)) {
    show_warning(catalogue_text(*refusal));
    return;
  }
  settings.tif_output_path = *folder;
  tif_output_entry->setText(path_text(*folder));
  remember_folder(kOutputFolderPicker, *folder);
}

void MainWindow::get_gray_path() {
  // All-band mode takes every capture file of the rig; three-band mode the files of its sensors.
  QString patterns = QStringLiteral("KV730*.tif");
  if (settings.mode == Mode::kThreeBand) {
    QStringList tags;
    for (const std::string& tag : group_band_tags(settings.mode))
      tags << QStringLiteral("*%1.tif").arg(QString::fromStdString(tag));
    patterns = tags.join(QLatin1Char(' '));
  }
  const QString filter = QStringLiteral("标定板影像 (%1)").arg(patterns);
  auto files = dialogs_->choose_files(this, QStringLiteral("请选择图像"), filter,
                                      dialog_start(kPanelImagesPicker));
  // A cancelled dialog gives no file, and 0 is a multiple: the selection becomes empty.
  if (files.size() % static_cast<std::size_t>(sensor_count(settings.mode)) != 0) {
    show_warning(QStringLiteral("标定板影像错误！"));
    return;
  }
  // The stages read the selection by position as capture groups, which name order gives
  // whatever order the dialog returned.
  std::sort(files.begin(), files.end());
  if (!files.empty()) remember_folder(kPanelImagesPicker, files.front().parent_path());
  settings.gray_path = std::move(files);
}

void MainWindow::get_gray_area() {
  if (picking_ || running_ || leaving_) return;
  picking_ = true;
  // Only the exit button and the close box reach the window until the picking is over.
  const InputGate gate(this, [this](QWidget* widget) { return widget == end_button; });
  const CancellationScope scope(cancellation_);
  struct WindowWarnings final : PanelWarnings {
    explicit WindowWarnings(MainWindow& w) : window(w) {}
    void warn(const std::string& text) override {
      window.show_warning(QString::fromStdString(text));
    }
    MainWindow& window;
  } warnings(*this);
  try {
    if (pick_panel_regions) {
      pick_panel_regions();
    } else {
      radcal::pick_panel_regions(settings, win_height, warnings, [this] {
        if (leaving_) throw RunAbandoned{};
      });
    }
    // A tile aligned by the fallback is marked in its review window; the status area says so
    // too, and the run logs it. Tiles are registered only in groups the review accepted, so a
    // selection with a tile that fell back reads as groups again.
    if (settings.gray_path && settings.panel_registration &&
        any_fallback(*settings.panel_registration)) {
      const auto groups = panel_groups_to_review(*settings.gray_path, settings.mode);
      for (const std::string& line : panel_fallback_lines(groups, *settings.panel_registration))
        append_status("-> " + line + "\n");
    }
  } catch (const RunAbandoned&) {
    left_during_picking_ = true;
  } catch (const std::exception& e) {
    // Picking must never take the window down with it.
    show_warning(catalogue_text(Message{MessageId::panel_review_failed, {}, e.what()}));
  }
  picking_ = false;
}

}  // namespace radcal
