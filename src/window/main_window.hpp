#pragma once
// The main window: every setting of a run, the option handlers and pickers that write them, and
// the start button that runs the shared driver with the window as its status and progress sink.
// Its jobs lie in files of their own: the layout (main_window.cpp), the option handlers
// (options.cpp), the pickers (pickers.cpp) and the run on its own thread (window_run.cpp); the
// program's ways into it are in entry_points.hpp.

#include <QPoint>
#include <QSize>
#include <QWidget>
#include <array>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "app/run_driver.hpp"
#include "app/settings.hpp"
#include "common/cancellation.hpp"
#include "common/progress.hpp"
#include "window/dialogs.hpp"
#include "window/tool_tip.hpp"

class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QSettings;
class QTextEdit;

namespace radcal {

inline constexpr int kWindowWidth = 704;
inline constexpr int kWindowHeight = 624;

// Top-left corner of the window on a screen of the given size: centred across, a third down,
// truncated toward zero (negative on a screen smaller than the window).
QPoint window_position(QSize screen);

// Maps the layout's font families onto installed ones ("宋体" to a Song-style CJK font, "Arial"
// to a metric-compatible sans), so that every label renders on Linux.
void install_font_substitutions();

class MainWindow final : public QWidget, private RunUi, private Progress {
  Q_OBJECT

 public:
  // `dialogs` defaults to the platform's own; `screen` to the primary screen's size.
  explicit MainWindow(std::unique_ptr<Dialogs> dialogs = nullptr,
                      std::optional<QSize> screen = std::nullopt);
  ~MainWindow() override;

  Settings settings;
  // The stages a run calls; wired by whoever builds the program.
  RunStages run_stages;
  // Replaces the panel review windows of the panel-region button, for tests; empty: the windows.
  std::function<void()> pick_panel_regions;
  // The screen size read once at start-up; the panel review windows are placed by it too.
  int win_width = kWindowWidth;
  int win_height = kWindowHeight;

  // The controls, in creation order.
  QLabel* tif_input_label;
  QLineEdit* tif_input_entry;
  QPushButton* tif_input_button;
  QLabel* NU_input_label;
  QLineEdit* NU_input_entry;
  QPushButton* NU_input_button;
  QLabel* NU_gray_label;
  QLineEdit* NU_gray_entry;
  QPushButton* NU_gray_button;
  QLabel* tif_output_label;
  QLineEdit* tif_output_entry;
  QPushButton* tif_output_button;
  QCheckBox* band_number_button;
  QCheckBox* DIS_number_button;
  QCheckBox* SIF_number_button;
  QLabel* SIF_warn;
  QCheckBox* all_band_number_button;
  QCheckBox* radiation_number_button;
  QLabel* radiation_warn;
  QCheckBox* point_number_button;
  QWidget* canvas;
  QPushButton* gray_button;
  QPushButton* gray_area_button;
  QLabel* label_f;
  QLabel* label_450;
  QLineEdit* entry_450;
  QLabel* label_555;
  QLineEdit* entry_555;
  QLabel* label_660;
  QLineEdit* entry_660;
  QLabel* label_720;
  QLineEdit* entry_720;
  QLabel* label_840;
  QLineEdit* entry_840;
  QLabel* label_750;
  QLineEdit* entry_750;
  QLabel* label_761;
  QLineEdit* entry_761;
  QLabel* label_778;
  QLineEdit* entry_778;
  QTextEdit* result_text;
  QProgressBar* progressbarOne;
  QLabel* progressbar_label;
  QPushButton* start_button;
  QPushButton* end_button;

  // The 29 controls a run locks, in creation order.
  std::vector<QWidget*> interactive_widgets;
  ToolTip* SIF_tooltip;
  ToolTip* radiation_tooltip;

  // Check-box handlers, called after the box has flipped.
  void band_checkbutton();
  void all_band_checkbutton();
  void radiation_checkbutton();
  void DIS_checkbutton();
  void SIF_checkbutton();
  void point_checkbutton();
  // `read_input_450` ... `read_input_778`: the entry of band `nm` after a key release.
  void read_input(int nm);

  // Pickers.
  void get_tif_input_path();
  void get_NU_input_path();
  void get_NU_gray_path();
  void get_tif_output_path();
  void get_gray_path();
  // `get_gray_area`: the panel review windows, one group after another. Meanwhile the window
  // takes no input but the exit button and its close box, which end the picking and the program.
  void get_gray_area();

  // The start button: one run through the shared driver, on a thread of its own so that the
  // window keeps answering; returns when the run is over.
  RunOutcome start_cal();
  // The exit button: closes the window and ends the event loop, also during a run or a picking.
  void exit_program();
  // The operator left during a picking, whose tile registrations may still be finishing a SIFT
  // pass: the program may end at once, since a picking writes no file.
  bool left_during_picking() const { return left_during_picking_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  struct ReflectanceRow {
    int band;  // band index (acquisition order): its standard reflectance in `settings.gray_f`
    QLabel* label;
    QLineEdit* entry;
  };
  void build_controls();
  // Panel controls from the panel-needed value.
  void apply_panel();
  // Reflectance rows from the panel-needed value and the mode.
  void apply_rows();
  void show_warning(const QString& text);
  void finish_run(RunOutcome outcome, const RunRecord& record);
  void leave();
  // The folder a picker's dialog opens in: the one it last took a choice from, while it exists.
  fs::path dialog_start(const char* picker) const;
  void remember_folder(const char* picker, const fs::path& folder);

  // RunUi
  void warn(const std::string& text) override;
  void disable_widgets() override;
  void enable_widgets() override;
  void clear_status() override;
  // Progress
  void set_value(double percent) override;
  void set_label(const std::string& text) override;
  void append_status(const std::string& text) override;
  void process_events() override;
  void throw_if_leaving() const;

  std::unique_ptr<Dialogs> dialogs_;
  // The one thing kept from one start of the program to the next: the dialogs' folders.
  std::unique_ptr<QSettings> dialog_folders_;
  std::vector<ReflectanceRow> rows_;
  std::map<QWidget*, bool> widget_states_;  // enabled state of each locked control
  bool running_ = false;
  bool picking_ = false;
  bool left_during_picking_ = false;
  // Read by the run's thread at every call it makes into the window.
  std::atomic<bool> leaving_{false};
  Cancellation cancellation_;

  friend class RunThreadCalls;
};

}  // namespace radcal
