#include "window/review_windows.hpp"

#include <QApplication>
#include <QGraphicsView>
#include <QLabel>
#include <QLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <opencv2/highgui.hpp>

#include "common/messages.hpp"

namespace radcal {

namespace {

constexpr int kKeyPollMs = 20;
const char* const kStatusLineName = "radcal_review_status";
const char* const kImageHeight = "radcal_image_height";
constexpr int kStatusMargin = 4;  // pixels round the status text

QWidget* top_level_named(const std::string& name) {
  if (!QApplication::instance()) return nullptr;
  const QString object_name = QString::fromStdString(name);
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (top->objectName() == object_name && top->findChild<QGraphicsView*>()) return top;
  }
  return nullptr;
}

// The button and modifier flags HighGUI reports with every mouse event.
int event_flags(Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers) {
  int flags = 0;
  if (buttons & Qt::LeftButton) flags |= cv::EVENT_FLAG_LBUTTON;
  if (buttons & Qt::RightButton) flags |= cv::EVENT_FLAG_RBUTTON;
  if (buttons & Qt::MiddleButton) flags |= cv::EVENT_FLAG_MBUTTON;
  if (modifiers & Qt::ControlModifier) flags |= cv::EVENT_FLAG_CTRLKEY;
  if (modifiers & Qt::ShiftModifier) flags |= cv::EVENT_FLAG_SHIFTKEY;
  if (modifiers & Qt::AltModifier) flags |= cv::EVENT_FLAG_ALTKEY;
  return flags;
}

}  // namespace

WheelToHandler::WheelToHandler(QGraphicsView* view, std::function<cv::Size()> image_size,
                               Deliver deliver)
    : QObject(view), view_(view), image_size_(std::move(image_size)), deliver_(std::move(deliver)) {
  // Filters installed last run first: this one sees the wheel before the view's own handling.
  view->viewport()->installEventFilter(this);
}

bool WheelToHandler::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::Wheel) return QObject::eventFilter(watched, event);
  const auto* wheel = static_cast<QWheelEvent*>(event);
  const cv::Size image = image_size_();
  if (image.width > 0 && image.height > 0 && view_->width() > 0 && view_->height() > 0) {
    // Image pixels exactly as HighGUI maps the other mouse events of an unzoomed view.
    const float ratio_x = static_cast<float>(view_->width()) / static_cast<float>(image.width);
    const float ratio_y = static_cast<float>(view_->height()) / static_cast<float>(image.height);
    const QPointF pos = wheel->position();
    const int x = static_cast<int>(std::floor(pos.x() / ratio_x));
    const int y = static_cast<int>(std::floor(pos.y() / ratio_y));
    const QPoint angle = wheel->angleDelta();
    const bool vertical = angle.y() != 0 || angle.x() == 0;
    const int delta = vertical ? angle.y() : angle.x();
    // The notch delta in the high 16 bits: positive forward, negative backward.
    const int flags = static_cast<int>(static_cast<unsigned>(delta) << 16) |
                      event_flags(wheel->buttons(), wheel->modifiers());
    deliver_(vertical ? cv::EVENT_MOUSEWHEEL : cv::EVENT_MOUSEHWHEEL, x, y, flags);
  }
  return true;  // the view never sees a wheel, so it never zooms or pans by itself
}

HighGuiReviewWindows::HighGuiReviewWindows(AfterEvents after_events)
    : after_events_(std::move(after_events)) {}

HighGuiReviewWindows::~HighGuiReviewWindows() {
  if (!windows_.empty()) close_all();
}

QGraphicsView* HighGuiReviewWindows::view_of(const std::string& name) {
  QWidget* top = top_level_named(name);
  return top ? top->findChild<QGraphicsView*>() : nullptr;
}

std::string HighGuiReviewWindows::status_of(const std::string& name) {
  QWidget* top = top_level_named(name);
  const auto* line = top ? top->findChild<QLabel*>(kStatusLineName) : nullptr;
  return line ? line->text().toStdString() : std::string();
}

void HighGuiReviewWindows::trampoline(int event, int x, int y, int flags, void* window) {
  const auto* w = static_cast<const Window*>(window);
  if (w->handler) w->handler(event, x, y, flags);
}

void HighGuiReviewWindows::open(const std::string& name, int width, int height, int x, int y) {
  cv::namedWindow(name, cv::WINDOW_NORMAL | cv::WINDOW_GUI_NORMAL);
  cv::resizeWindow(name, width, height);
  cv::moveWindow(name, x, y);
  Window& window = windows_[name];
  if (!window.view) {
    window.view = view_of(name);
    if (window.view) {
      new WheelToHandler(
          window.view,
          [this, name] { return windows_.count(name) ? windows_[name].image_size : cv::Size(); },
          [this, name](int event, int ex, int ey, int flags) {
            const auto found = windows_.find(name);
            if (found != windows_.end()) trampoline(event, ex, ey, flags, &found->second);
          });
    }
  }
  waiting_for_ = name;
}

void HighGuiReviewWindows::show(const std::string& name, const cv::Mat& image) {
  cv::imshow(name, image);
  windows_[name].image_size = image.size();
  waiting_for_ = name;
}

int HighGuiReviewWindows::handle_events(int milliseconds) {
  const int key = cv::waitKey(milliseconds);
  if (after_events_) after_events_();
  return key;
}

void HighGuiReviewWindows::process_events(int milliseconds) {
  handle_events(milliseconds);
}

void HighGuiReviewWindows::set_mouse_handler(const std::string& name, MouseHandler handler) {
  Window& window = windows_[name];
  window.handler = std::move(handler);
  if (window.handler) picking_in_ = name;
  // Clearing needs no HighGUI call, which would fail on a window the operator has closed.
  if (window.handler) cv::setMouseCallback(name, &HighGuiReviewWindows::trampoline, &window);
}

int HighGuiReviewWindows::wait_key() {
  std::printf("%s\n",
              message_text(Message(MessageId::review_waiting_for_key, {}, picking_in_)).c_str());
  std::fflush(stdout);
  for (;;) {
    const int key = handle_events(kKeyPollMs);
    if (key >= 0) return key;
    const auto found = windows_.find(waiting_for_);
    if (found == windows_.end() || !found->second.view || !found->second.view->isVisible()) {
      return -1;
    }
  }
}

void HighGuiReviewWindows::set_status(const std::string& name, const std::string& text) {
  std::printf("%s\n", text.c_str());
  std::fflush(stdout);
  QWidget* top = top_level_named(name);
  if (!top) return;
  QLayout* layout = top->layout();
  if (!layout) return;
  auto* line = top->findChild<QLabel*>(kStatusLineName);
  if (!line) {
    line = new QLabel(top);
    line->setObjectName(kStatusLineName);
    line->setWordWrap(true);
    line->setMargin(kStatusMargin);
    // The height the image is shown at, which the line must not take from it.
    line->setProperty(kImageHeight, top->findChild<QGraphicsView*>()->height());
    layout->addWidget(line);
  }
  line->setText(QString::fromStdString(text));
  // The window grows by the line, so that the image keeps its size and a display point stays
  // where it was on the screen.
  const QMargins margins = layout->contentsMargins();
  const int line_height = line->heightForWidth(top->width());
  top->resize(top->width(), line->property(kImageHeight).toInt() + std::max(0, layout->spacing()) +
                                margins.top() + margins.bottom() +
                                (line_height > 0 ? line_height : line->sizeHint().height()));
}

void HighGuiReviewWindows::close_all() {
  // The entries stay: HighGUI may still hold their addresses for a callback until its widgets
  // are gone, and a handler of null does nothing.
  for (auto& [name, window] : windows_) window.handler = nullptr;
  cv::destroyAllWindows();
}

void pick_panel_regions(Settings& settings, int screen_height, PanelWarnings& warnings,
                        HighGuiReviewWindows::AfterEvents after_events) {
  // Its destructor closes every review window, also when the picking is left by a throw.
  HighGuiReviewWindows windows(std::move(after_events));
  std::optional<PanelPicks> picks =
      get_gray_area(settings.gray_path, settings.mode, screen_height, windows, warnings);
  if (!picks) return;
  settings.gray_area.groups = std::move(picks->gray_area);
  settings.homography_gray = std::move(picks->homography_gray);
  settings.panel_registration = std::move(picks->registration);
  settings.panel_region_sources = std::move(picks->region_sources);
}

}  // namespace radcal
