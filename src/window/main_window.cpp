/*
 * Builds the main window's fixed layout at absolute pixel positions: path rows with picker
 * buttons, option boxes, the panel frame with its buttons, one reflectance row per band, the
 * status area, the progress bar and the start and exit buttons. The constructor fixes the size,
 * places the window on the given or primary screen by window_position, and has build_controls
 * create every control before apply_panel and apply_rows run. Controls passed to the locked helper
 * are collected in interactive_widgets; each reflectance entry also gets this window as its event
 * filter and is recorded in rows_ with its band and label.
 */
#include "window/main_window.hpp"

#include <QCheckBox>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QTextEdit>
#include <algorithm>
#include <array>

#include "capture/band_layout.hpp"

namespace radcal {

namespace {

// Font family names; install_font_substitutions maps each to fonts that systems without it may
// have, tried in the listed order.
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
// The status box is sized to 43 columns by 21 lines of its own font, and capped so it ends 4 px
// above the progress bar at y 560.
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

// The label and entry of each band's reflectance row, indexed by band (acquisition order). The
// controls carry their band's wavelength in their names; the check below holds each entry to the
// band layout.
struct NamedRow {
  // The member pointers let one table reach a MainWindow field by band index; nm is the wavelength
  // that band must have.
  int nm;
  QLabel* MainWindow::*label;
  QLineEdit* MainWindow::*entry;
};
constexpr std::array<NamedRow, kBandCount> kNamedRows{{
    {750, &MainWindow::label_750, &MainWindow::entry_750},
    {761, &MainWindow::label_761, &MainWindow::entry_761},
    {778, &MainWindow::label_778, &MainWindow::entry_778},
    {450, &MainWindow::label_450, &MainWindow::entry_450},
    {720, &MainWindow::label_720, &MainWindow::entry_720},
    {555, &MainWindow::label_555, &MainWindow::entry_555},
    {660, &MainWindow::label_660, &MainWindow::entry_660},
    {840, &MainWindow::label_840, &MainWindow::entry_840},
}};

// constexpr, so the static_assert below runs while compiling: if the band layout's wavelength_nm
// for any index differs from its row's nm, for example two rows swapped, the build stops.
constexpr bool rows_follow_the_band_layout() {
  for (int band = 0; band < kBandCount; ++band)
    if (kNamedRows[static_cast<std::size_t>(band)].nm != wavelength_nm(band)) return false;
  return true;
}
static_assert(rows_follow_the_band_layout(), "a reflectance row stands at another band's index");

}  // namespace

// Horizontally centred, a third of the way down. Example: a screen 101 px wider than the window
// gives x 50; a window 101 px wider than the screen gives -101 / 2 = -50.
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

// A null dialogs argument falls back to the native dialogs. dialog_folders_ reads and writes
// settings stored under the organisation and application name radcal. Without a primary screen the
// screen is taken as the window's own size, so window_position gives (0, 0).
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
  // These hold the screen's size, not the window's.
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
  // adjustSize first so the widget takes its size hint for its text and font; only its top-left
  // corner is fixed.
  const auto place = [](QWidget* widget, int x, int y) {
    widget->adjustSize();
    widget->move(x, y);
  };
  // Not every control is collected: the hover marks, the panel frame, the reflectance labels, the
  // status area, the progress bar and its label and the exit button are never added.
  const auto locked = [this](QWidget* widget) { interactive_widgets.push_back(widget); };

  // The four path rows: label, display-only field, picker button.
  const auto path_label = [&](const QString& text, const char* background, int padding, int y) {
    auto* label = new QLabel(text, this);
    label->setFont(song(13, true));
    // %1 takes the background colour name and %2 the horizontal padding: 0 for the grey-panel row,
    // 10 for the others.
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
    // Every entry spans x 180 to 610 at a height of 25 px, leaving room for the picker button at x
    // 630.
    entry->setGeometry(180, y, 430, 25);
    locked(entry);
    return entry;
  };
  const auto path_button = [&](int y, void (MainWindow::*picker)()) {
    auto* button = new QPushButton(QStringLiteral("..."), this);
    button->setFont(arial(10, true));
    button->setStyleSheet(QStringLiteral("QPushButton { padding: 0px 10px; }"));
    // Callers pass a y 2 px above their row's, for example 18 against 20.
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
  // The question marks at (624, 192) and (286, 232) that the two ToolTips at the end are built on;
  // they stay out of interactive_widgets.
  const auto hover_label = [&](int x, int y) {
    auto* label = new QLabel(QStringLiteral("?"), this);
    label->setFont(arial(5));
    label->setStyleSheet(QStringLiteral(
        "QLabel { background-color: lightgray; color: black; border: 1px solid black; }"));
    place(label, x, y);
    return label;
  };

  // The three-band, irradiance and SIF boxes start ticked; all-band, radiometric correction and
  // fixed-point start unticked.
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

  // %1 is the horizontal padding each grey button fills in.
  const QString grey_button_style = QStringLiteral(
      "QPushButton { background-color: lightgray; border: 1px solid #7a7a7a; "
      "padding: 2px %1px; }"
      "QPushButton:pressed { background-color: #c8c8c8; }"
      "QPushButton:disabled { color: #8a8a8a; }");
  // Takes any callable, unlike path_button's member-function pointer, so each button runs a
  // lambda.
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
  // Of the grey buttons only the two panel buttons and start are collected; exit is not.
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
  // Ten widths of the digit 0 plus 8 px for frame and margins; a 7 px digit gives 78 px.
  const int entry_width = 10 * digits.horizontalAdvance(QLatin1Char('0')) + 8;
  const auto row = [&](int band, int x, int y) {
    const NamedRow& named = kNamedRows[static_cast<std::size_t>(band)];
    // References to the member fields themselves, so the assignments below fill this band's
    // MainWindow members.
    QLabel*& label = this->*named.label;
    QLineEdit*& entry = this->*named.entry;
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
    // The entry's events go through this window's eventFilter first.
    entry->installEventFilter(this);
    locked(entry);
    rows_.push_back({band, label, entry});
  };
  // Two passes: bands of mosaic sensors at x 45, bands of single-band sensors at x 200. y restarts
  // at 370 for each column and steps 35, so the third band of a column in stack order lands at y
  // 440.
  for (const SensorKind kind : {SensorKind::kMosaic, SensorKind::kSingleBand}) {
    const int x = kind == SensorKind::kMosaic ? 45 : 200;
    int y = 370;
    for (const int band : stack_order(Mode::kAllBand)) {
      // A band's sensor field indexes kSensors, whose kind decides the column.
      if (kSensors[kBands[static_cast<std::size_t>(band)].sensor].kind != kind) continue;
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
    // The frame on both sides plus the document margin on both sides, added once to the width and
    // once to the height.
    const int chrome = 2 * result_text->frameWidth() +
                       2 * static_cast<int>(result_text->document()->documentMargin());
    const int width = kStatusColumns * metrics.horizontalAdvance(QLatin1Char('0')) + chrome;
    const int height = kStatusLines * metrics.lineSpacing() + chrome;
    // The width stops 4 px short of the window's right edge, and the height at 560 - 273 - 4 = 283
    // px at most.
    result_text->setGeometry(360, 273, std::min(width, kWindowWidth - 360 - 4),
                             std::min(height, kProgressTop - 273 - 4));
  }

  progressbarOne = new QProgressBar(this);
  progressbarOne->setOrientation(Qt::Horizontal);
  // The bar shows no text of its own; progressbar_label at (340, 561) carries the percentage,
  // starting at 0%.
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
  // The exit button is not added to interactive_widgets.
  end_button = grey_button(QStringLiteral("退出"), 10, 420, 590, [this] { exit_program(); });

  SIF_tooltip = new ToolTip(SIF_warn, QStringLiteral("3FLD方法计算"));
  radiation_tooltip = new ToolTip(radiation_warn, QStringLiteral("配准影像为反射率影像"));
}

}  // namespace radcal
