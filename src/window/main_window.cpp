#include "window/main_window.hpp"

#include "panel/panel_registration.hpp"
#include "report/finish_run.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QSettings>
#include <QTextCursor>
#include <QTextEdit>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <system_error>
#include <thread>

#include "app/decimal_input.hpp"
#include "app/output_folder.hpp"
#include "app/run_record.hpp"
#include "app/stages.hpp"
#include "common/decimal_text.hpp"
#include "common/error.hpp"
#include "common/messages.hpp"
#include "panel/panel_registration.hpp"
#include "panel/region_file.hpp"
#include "window/input_checks.hpp"
#include "window/review_windows.hpp"

namespace radcal {

namespace {

const QString kSong = QStringLiteral("宋体");
const QString kArial = QStringLiteral("Arial");

QFont song(int points, bool bold = false) {
  return QFont(kSong, points, bold ? QFont::Bold : QFont::Normal);
}
QFont arial(int points, bool bold = false) {
  return QFont(kArial, points, bold ? QFont::Bold : QFont::Normal);
}

// Lines and columns of the status area, and where the progress bar starts below it.
constexpr int kStatusColumns = 43;
constexpr int kStatusLines = 21;
constexpr int kProgressTop = 560;

// The panel section's frame: a thin grey rectangle from (3, 3) to (330, 278). The widget is
// 2 px larger each way than the 330 x 278 drawing area, as a canvas with its focus ring is, so
// that the rectangle's far edges stay visible.
class PanelFrame final : public QWidget {
 public:
  explicit PanelFrame(QWidget* parent) : QWidget(parent) { setFixedSize(334, 282); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setPen(QPen(QColor("gray"), 0.5));
    painter.drawRect(QRectF(QPointF(3, 3), QPointF(330, 278)));
  }
};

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

// Keeps input events from the main window's widgets that `allowed` refuses, for as long as it
// lives. Pointer enter and leave are no input: the hover help stays live.
class InputGate final : public QObject {
 public:
  InputGate(QWidget* window, std::function<bool(QWidget*)> allowed)
      : window_(window), allowed_(std::move(allowed)) {
    QCoreApplication::instance()->installEventFilter(this);
  }
  ~InputGate() override { QCoreApplication::instance()->removeEventFilter(this); }
  InputGate(const InputGate&) = delete;
  InputGate& operator=(const InputGate&) = delete;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::MouseButtonPress:
      case QEvent::MouseButtonRelease:
      case QEvent::MouseButtonDblClick:
      case QEvent::Wheel:
      case QEvent::KeyPress:
      case QEvent::KeyRelease:
      case QEvent::ShortcutOverride:
      case QEvent::Shortcut:
      case QEvent::ContextMenu:
      case QEvent::TouchBegin:
      case QEvent::TouchUpdate:
      case QEvent::TouchEnd:
        break;
      default:
        return false;
    }
    auto* widget = qobject_cast<QWidget*>(watched);
    if (widget == nullptr || widget->window() != window_) return false;
    return !allowed_(widget);
  }

 private:
  QWidget* window_;
  std::function<bool(QWidget*)> allowed_;
};

}  // namespace

// The window's side of a run, for the run's own thread: every call is carried out on the window's
// thread, in the order made, and the run's thread waits for it. Once the operator has left, a call
// throws RunAbandoned instead, and so does a failure of the window's own side.
class RunThreadCalls final : public RunUi, public Progress {
 public:
  explicit RunThreadCalls(MainWindow& window) : window_(window) {}

  void warn(const std::string& text) override {
    on_window([&] { window_.warn(text); });
  }
  void disable_widgets() override {
    on_window([&] { window_.disable_widgets(); });
  }
  void enable_widgets() override {
    on_window([&] { window_.enable_widgets(); });
  }
  void clear_status() override {
    on_window([&] { window_.clear_status(); });
  }
  void set_value(double percent) override {
    on_window([&] { window_.set_value(percent); });
  }
  void set_label(const std::string& text) override {
    on_window([&] { window_.set_label(text); });
  }
  void append_status(const std::string& text) override {
    on_window([&] { window_.append_status(text); });
  }
  // The window handles its events all along; here the run only learns whether to go on.
  void process_events() override {
    if (window_.leaving_) throw RunAbandoned{};
  }

 private:
  template <typename Call>
  void on_window(Call call) {
    if (window_.leaving_) throw RunAbandoned{};
    std::exception_ptr failure;
    QMetaObject::invokeMethod(
        &window_,
        [&] {
          try {
            call();
          } catch (...) {
            failure = std::current_exception();
          }
        },
        Qt::BlockingQueuedConnection);
    if (failure) std::rethrow_exception(failure);
  }

  MainWindow& window_;
};

QPoint window_position(QSize screen) {
  // C++ integer division truncates toward zero, as the placement wants.
  return {(screen.width() - kWindowWidth) / 2, (screen.height() - kWindowHeight) / 3};
}

void install_font_substitutions() {
  QFont::insertSubstitutions(kSong,
                             {QStringLiteral("AR PL UMing CN"), QStringLiteral("Noto Serif CJK SC"),
                              QStringLiteral("Noto Sans CJK SC")});
  QFont::insertSubstitutions(kArial, {QStringLiteral("Liberation Sans")});
}

MainWindow::MainWindow(std::unique_ptr<Dialogs> dialogs, std::optional<QSize> screen)
    : dialogs_(dialogs ? std::move(dialogs) : make_native_dialogs()),
      dialog_folders_(
          std::make_unique<QSettings>(QStringLiteral("radcal"), QStringLiteral("radcal"))) {
  install_font_substitutions();
  setWindowTitle(QStringLiteral("Rad_Calibration_KV730"));
  setFixedSize(kWindowWidth, kWindowHeight);
  if (!screen) {
    const QScreen* primary = QGuiApplication::primaryScreen();
    screen = primary ? primary->geometry().size() : QSize(kWindowWidth, kWindowHeight);
  }
  win_width = screen->width();
  win_height = screen->height();
  move(window_position(*screen));
  build_controls();
  apply_panel();
  apply_rows();
  // No control starts with the keyboard focus, so no field shows a cursor until clicked.
  setFocusPolicy(Qt::ClickFocus);
  setFocus();
}

MainWindow::~MainWindow() = default;

void MainWindow::build_controls() {
  const auto place = [](QWidget* widget, int x, int y) {
    widget->adjustSize();
    widget->move(x, y);
  };
  const auto locked = [this](QWidget* widget) { interactive_widgets.push_back(widget); };

  // The four path rows: label, display-only field, picker button.
  const auto path_label = [&](const QString& text, const char* background, int padding, int y) {
    auto* label = new QLabel(text, this);
    label->setFont(song(13, true));
    label->setStyleSheet(QStringLiteral("QLabel { background-color: %1; color: black; "
                                        "padding: 2px %2px; }")
                             .arg(QLatin1String(background))
                             .arg(padding));
    place(label, 20, y);
    locked(label);
    return label;
  };
  const auto path_entry = [&](int y) {
    auto* entry = new QLineEdit(this);
    entry->setFont(song(13));
    entry->setStyleSheet(QStringLiteral("QLineEdit { background-color: white; }"));
    entry->setAlignment(Qt::AlignCenter);
    entry->setGeometry(180, y, 430, 25);
    locked(entry);
    return entry;
  };
  const auto path_button = [&](int y, void (MainWindow::*picker)()) {
    auto* button = new QPushButton(QStringLiteral("..."), this);
    button->setFont(arial(10, true));
    button->setStyleSheet(QStringLiteral("QPushButton { padding: 0px 10px; }"));
    place(button, 630, y);
    connect(button, &QPushButton::clicked, this, picker);
    locked(button);
    return button;
  };

  tif_input_label = path_label(QStringLiteral("原始影像目录"), "lightblue", 10, 20);
  tif_input_entry = path_entry(20);
  tif_input_button = path_button(18, &MainWindow::get_tif_input_path);
  NU_input_label = path_label(QStringLiteral("校正矩阵文件"), "lightblue", 10, 60);
  NU_input_entry = path_entry(60);
  NU_input_button = path_button(58, &MainWindow::get_NU_input_path);
  NU_gray_label = path_label(QStringLiteral("纯灰板影像文件"), "lightgray", 0, 100);
  NU_gray_entry = path_entry(100);
  NU_gray_button = path_button(98, &MainWindow::get_NU_gray_path);
  tif_output_label = path_label(QStringLiteral("配准结果目录"), "lightblue", 10, 140);
  tif_output_entry = path_entry(140);
  tif_output_button = path_button(138, &MainWindow::get_tif_output_path);

  const auto check_box = [&](const QString& text, bool ticked, int x, int y,
                             void (MainWindow::*handler)()) {
    auto* box = new QCheckBox(text, this);
    box->setFont(song(11));
    box->setChecked(ticked);
    place(box, x, y);
    // clicked comes after the box has flipped, as the handlers expect.
    connect(box, &QCheckBox::clicked, this, handler);
    locked(box);
    return box;
  };
  const auto hover_label = [&](int x, int y) {
    auto* label = new QLabel(QStringLiteral("?"), this);
    label->setFont(arial(5));
    label->setStyleSheet(QStringLiteral(
        "QLabel { background-color: lightgray; color: black; border: 1px solid black; }"));
    place(label, x, y);
    return label;
  };

  band_number_button =
      check_box(QStringLiteral("三波段输出"), true, 20, 190, &MainWindow::band_checkbutton);
  DIS_number_button =
      check_box(QStringLiteral("太阳入射辐照度输出"), true, 200, 190, &MainWindow::DIS_checkbutton);
  SIF_number_button = check_box(QStringLiteral("日光诱导叶绿素荧光输出"), true, 430, 190,
                                &MainWindow::SIF_checkbutton);
  SIF_warn = hover_label(624, 192);
  all_band_number_button =
      check_box(QStringLiteral("全波段输出"), false, 20, 230, &MainWindow::all_band_checkbutton);
  radiation_number_button =
      check_box(QStringLiteral("辐射校正"), false, 200, 230, &MainWindow::radiation_checkbutton);
  radiation_warn = hover_label(286, 232);
  point_number_button =
      check_box(QStringLiteral("定点拍摄"), false, 430, 230, &MainWindow::point_checkbutton);

  canvas = new PanelFrame(this);
  canvas->move(20, 270);

  const QString grey_button_style = QStringLiteral(
      "QPushButton { background-color: lightgray; border: 1px solid #7a7a7a; "
      "padding: 2px %1px; }"
      "QPushButton:pressed { background-color: #c8c8c8; }"
      "QPushButton:disabled { color: #8a8a8a; }");
  const auto grey_button = [&](const QString& text, int padding, int x, int y,
                               const std::function<void()>& action) {
    auto* button = new QPushButton(text, this);
    button->setFont(song(10));
    button->setStyleSheet(grey_button_style.arg(padding));
    place(button, x, y);
    connect(button, &QPushButton::clicked, this, action);
    return button;
  };

  gray_button =
      grey_button(QStringLiteral("添加标定板影像"), 15, 45, 290, [this] { get_gray_path(); });
  locked(gray_button);
  gray_area_button =
      grey_button(QStringLiteral("选取标定板范围"), 15, 200, 290, [this] { get_gray_area(); });
  locked(gray_area_button);

  label_f = new QLabel(QStringLiteral("标准反射率"), this);
  label_f->setFont(arial(10));
  label_f->setStyleSheet(QStringLiteral(
      "QLabel { background-color: lightgray; color: black; } QLabel:disabled { color: #6d6d6d; }"));
  place(label_f, 45, 335);

  // Reflectance rows, one per band of the rig: the mosaic bands in the left column, then the
  // single-band ones in the right, each column in stack order; an entry is ten digit widths wide.
  const QFontMetrics digits(arial(10));
  const int entry_width = 10 * digits.horizontalAdvance(QLatin1Char('0')) + 8;
  const auto row = [&](int band, int x, int y) {
    QLabel*& label = this->*named_row(band).label;
    QLineEdit*& entry = this->*named_row(band).entry;
    label = new QLabel(QString::fromStdString(band_name(band)), this);
    label->setFont(arial(10));
    label->setStyleSheet(
        QStringLiteral("QLabel { color: black; } QLabel:disabled { color: #6d6d6d; }"));
    place(label, x, y);
    entry = new QLineEdit(this);
    entry->setFont(arial(10));
    entry->setStyleSheet(
        QStringLiteral("QLineEdit { background-color: white; color: black; }"
                       "QLineEdit:disabled { background-color: #f0f0f0; color: #6d6d6d; }"));
    entry->resize(entry_width, entry->sizeHint().height());
    entry->move(x + 55, y);
    entry->installEventFilter(this);
    locked(entry);
    rows_.push_back({band, label, entry});
  };
  for (const SensorKind kind : {SensorKind::kMosaic, SensorKind::kSingleBand}) {
    const int x = kind == SensorKind::kMosaic ? 45 : 200;
    int y = 370;
    for (const int band : stack_order(Mode::kAllBand)) {
      const int sensor = kBands[static_cast<std::size_t>(band)].sensor;
      if (kSensors[static_cast<std::size_t>(sensor)].kind != kind) continue;
      row(band, x, y);
      y += 35;
    }
  }

  // Status area: a fixed-width font like a terminal, kept clear of the progress bar.
  result_text = new QTextEdit(this);
  result_text->setAcceptRichText(false);
  result_text->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  {
    const QFontMetrics metrics(result_text->font());
    const int chrome = 2 * result_text->frameWidth() +
                       2 * static_cast<int>(result_text->document()->documentMargin());
    const int width = kStatusColumns * metrics.horizontalAdvance(QLatin1Char('0')) + chrome;
    const int height = kStatusLines * metrics.lineSpacing() + chrome;
    result_text->setGeometry(360, 273, std::min(width, kWindowWidth - 360 - 4),
                             std::min(height, kProgressTop - 273 - 4));
  }

  progressbarOne = new QProgressBar(this);
  progressbarOne->setOrientation(Qt::Horizontal);
  progressbarOne->setRange(0, 100);
  progressbarOne->setValue(0);
  progressbarOne->setTextVisible(false);
  progressbarOne->setGeometry(22, kProgressTop, 645, progressbarOne->sizeHint().height());

  progressbar_label = new QLabel(QStringLiteral("0%"), this);
  progressbar_label->setFont(arial(8));
  progressbar_label->setStyleSheet(
      QStringLiteral("QLabel { background-color: palette(window); color: black; }"));
  place(progressbar_label, 340, 561);

  start_button = grey_button(QStringLiteral("开始"), 10, 230, 590, [this] { start_cal(); });
  locked(start_button);
  end_button = grey_button(QStringLiteral("退出"), 10, 420, 590, [this] { exit_program(); });

  SIF_tooltip = new ToolTip(SIF_warn, QStringLiteral("3FLD方法计算"));
  radiation_tooltip = new ToolTip(radiation_warn, QStringLiteral("配准影像为反射率影像"));
}

MainWindow::NamedRow MainWindow::named_row(int band) {
  // The controls carry their band's wavelength in their names.
  switch (wavelength_nm(band)) {
    case 450:
      return {&MainWindow::label_450, &MainWindow::entry_450};
    case 555:
      return {&MainWindow::label_555, &MainWindow::entry_555};
    case 660:
      return {&MainWindow::label_660, &MainWindow::entry_660};
    case 720:
      return {&MainWindow::label_720, &MainWindow::entry_720};
    case 750:
      return {&MainWindow::label_750, &MainWindow::entry_750};
    case 761:
      return {&MainWindow::label_761, &MainWindow::entry_761};
    case 778:
      return {&MainWindow::label_778, &MainWindow::entry_778};
    case 840:
      return {&MainWindow::label_840, &MainWindow::entry_840};
  }
  throw Error(Message(MessageId::window_no_reflectance_row, {}, {}, band_name(band)));
}

// ---- Options -------------------------------------------------------------------------------

void MainWindow::apply_panel() {
  const bool needed = settings.panel_needed();
  gray_button->setEnabled(needed);
  gray_area_button->setEnabled(needed);
  label_f->setEnabled(needed);
}

void MainWindow::apply_rows() {
  const bool needed = settings.panel_needed();
  for (const ReflectanceRow& row : rows_) {
    const bool enabled = needed && band_in_mode(row.band, settings.mode);
    row.label->setEnabled(enabled);
    row.entry->setEnabled(enabled);
    // Clearing never touches the stored value, so a typed value comes back with the row.
    const double stored = settings.gray_f[static_cast<std::size_t>(row.band)];
    row.entry->setText(enabled ? QString::fromStdString(shortest_decimal(stored)) : QString());
  }
}

void MainWindow::band_checkbutton() {
  const bool three_band = band_number_button->isChecked();
  settings.mode = three_band ? Mode::kThreeBand : Mode::kAllBand;
  all_band_number_button->setChecked(!three_band);
  apply_rows();
}

void MainWindow::all_band_checkbutton() {
  const bool all_band = all_band_number_button->isChecked();
  settings.mode = all_band ? Mode::kAllBand : Mode::kThreeBand;
  band_number_button->setChecked(!all_band);
  apply_rows();
}

void MainWindow::radiation_checkbutton() {
  settings.radiation_f = radiation_number_button->isChecked() ? 1 : 0;
  apply_panel();
  apply_rows();
}

void MainWindow::DIS_checkbutton() {
  if (DIS_number_button->isChecked()) {
    settings.DIS_out = 1;
    SIF_number_button->setEnabled(true);
  } else {
    settings.DIS_out = 0;
    SIF_number_button->setEnabled(false);
    SIF_number_button->setChecked(false);
    settings.SIF_out = 0;
  }
  apply_panel();
  apply_rows();
}

void MainWindow::SIF_checkbutton() {
  settings.SIF_out = SIF_number_button->isChecked() ? 1 : 0;
}

void MainWindow::point_checkbutton() {
  settings.point_out = point_number_button->isChecked() ? 1 : 0;
}

void MainWindow::read_input(int nm) {
  const auto row = std::find_if(rows_.begin(), rows_.end(), [nm](const ReflectanceRow& r) {
    return wavelength_nm(r.band) == nm;
  });
  if (row == rows_.end()) return;
  // A text that is not (yet) a number, such as "" or "+", keeps the value last stored.
  if (const auto value = reflectance_entry_value(row->entry->text().toStdString())) {
    settings.gray_f[static_cast<std::size_t>(row->band)] = *value;
  }
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyRelease) {
    for (const ReflectanceRow& row : rows_) {
      if (watched == row.entry) read_input(wavelength_nm(row.band));
    }
  }
  return QWidget::eventFilter(watched, event);
}

// ---- Pickers -------------------------------------------------------------------------------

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
    // too, and the run logs it.
    if (settings.gray_path && settings.panel_registration) {
      for (const std::string& line :
           panel_fallback_lines(*settings.gray_path, settings.mode, *settings.panel_registration))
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

// ---- The run -------------------------------------------------------------------------------

RunOutcome MainWindow::start_cal() {
  if (running_ || picking_ || leaving_) return RunOutcome::Refused;
  running_ = true;
  // The run locks these itself; until it has, no click may change a setting under it.
  const InputGate gate(this, [this](QWidget* widget) {
    return std::find(interactive_widgets.begin(), interactive_widgets.end(), widget) ==
           interactive_widgets.end();
  });
  const CancellationScope scope(cancellation_);
  // The run works on a copy; nothing in the window can change the settings until it is over.
  Settings run_settings = settings;
  RunThreadCalls calls(*this);
  RunOutcome outcome = RunOutcome::Failed;
  RunRecord record;
  std::atomic<bool> over{false};
  std::thread run([&] {
    outcome = radcal::start_cal(run_settings, run_stages, calls, calls, &record);
    over = true;
    // Wakes the wait below.
    QMetaObject::invokeMethod(
        this, [] {}, Qt::QueuedConnection);
  });
  // The window answers all along; after the exit button it goes on serving the run's calls
  // (which then throw) until the run has stopped in order.
  while (!over) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  run.join();
  settings = std::move(run_settings);
  finish_run(outcome, record);
  running_ = false;
  return outcome;
}

// As the command line finishes a run, its lines in the status area.
void MainWindow::finish_run(RunOutcome outcome, const RunRecord& record) {
  struct StatusLines final : report::FinishedRunLines {
    explicit StatusLines(MainWindow& w) : window(w) {}
    void line(const std::string& text) override { window.append_status("-> " + text + "\n"); }
    void fault(const std::string& text) override { line(text); }
    MainWindow& window;
  } lines(*this);
  report::finish_run(outcome, record, lines);
}

// A run notices at its next call into the window or its next SIFT pass and ends there, its
// half-made product discarded on the way out; a picking notices within one slice of window
// events and closes its review windows.
void MainWindow::leave() {
  leaving_ = true;
  cancellation_.request();
  QCoreApplication::quit();
}

void MainWindow::exit_program() {
  leave();
  close();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  leave();
  event->accept();
}

void MainWindow::throw_if_leaving() const {
  if (leaving_) throw RunAbandoned{};
}

void MainWindow::warn(const std::string& text) {
  throw_if_leaving();
  show_warning(QString::fromStdString(text));
}

void MainWindow::disable_widgets() {
  throw_if_leaving();
  widget_states_.clear();
  for (QWidget* widget : interactive_widgets) {
    widget_states_[widget] = widget->isEnabledTo(this);
    widget->setEnabled(false);
  }
  // Redraws only: the locked look shows at once, and no click can slip in yet.
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  throw_if_leaving();
}

void MainWindow::enable_widgets() {
  for (const auto& [widget, enabled] : widget_states_) widget->setEnabled(enabled);
}

void MainWindow::clear_status() {
  throw_if_leaving();
  result_text->clear();
}

void MainWindow::set_value(double percent) {
  throw_if_leaving();
  progressbarOne->setValue(static_cast<int>(percent));
}

void MainWindow::set_label(const std::string& text) {
  throw_if_leaving();
  progressbar_label->setText(QString::fromStdString(text));
  progressbar_label->adjustSize();
}

void MainWindow::append_status(const std::string& text) {
  throw_if_leaving();
  QTextCursor cursor = result_text->textCursor();
  cursor.movePosition(QTextCursor::End);
  cursor.insertText(QString::fromStdString(text));
  result_text->setTextCursor(cursor);
  result_text->verticalScrollBar()->setValue(result_text->verticalScrollBar()->maximum());
}

void MainWindow::process_events() {
  throw_if_leaving();
  QCoreApplication::processEvents();
  throw_if_leaving();
}

// ---- Program entry points --------------------------------------------------------------------

int run_main_window(int argc, char** argv) {
  QApplication application(argc, argv);
  install_chinese_translations();
  MainWindow window;
  window.run_stages = available_run_stages();
  window.show();
  const int status = QApplication::exec();
  if (window.left_during_picking()) {
    // Tile registrations may still be in a SIFT pass; they write nothing, so the program need
    // not wait for them, and must not unload what they use under them.
    std::fflush(nullptr);
    std::_Exit(status);
  }
  return status;
}

int save_main_window_screenshot(const std::filesystem::path& file) {
  // Works on a machine without a display, as in CI.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && qEnvironmentVariableIsEmpty("DISPLAY") &&
      qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  static int argc = 1;
  static char name[] = "radcal";
  static char* argv[] = {name, nullptr};
  QApplication application(argc, argv);
  MainWindow window;
  window.show();
  QCoreApplication::processEvents();
  const QPixmap picture = window.grab();
  if (!picture.save(to_qstring(file), "PNG")) {
    std::fprintf(stderr, "radcal: %s: cannot write the picture\n", file.string().c_str());
    return 1;
  }
  return 0;
}

}  // namespace radcal
