#pragma once
// The panel review windows on OpenCV's HighGUI (built on Qt 5 here).
//
// HighGUI's Qt view zooms itself on the wheel and then pans on drags, on top of the zoom that
// region picking does: every wheel notch would magnify twice and shift the display points. So the
// windows are made without HighGUI's toolbar and status bar (WINDOW_GUI_NORMAL, which also leaves
// out its zoom shortcuts), and a filter on each view takes the wheel events away from it and hands
// them to the mouse handler alone, with the position and flags HighGUI would report. Its view
// never zooms, so it never pans either.

#include <QObject>
#include <QPointer>
#include <functional>
#include <map>
#include <string>

#include "app/settings.hpp"
#include "panel/gray_area.hpp"

class QGraphicsView;

namespace radcal {

class HighGuiReviewWindows final : public ReviewWindows {
 public:
  // Called after every slice of window events; it may throw to end the review (the operator left
  // the program meanwhile).
  using AfterEvents = std::function<void()>;

  explicit HighGuiReviewWindows(AfterEvents after_events = {});
  ~HighGuiReviewWindows() override;
  HighGuiReviewWindows(const HighGuiReviewWindows&) = delete;
  HighGuiReviewWindows& operator=(const HighGuiReviewWindows&) = delete;

  void open(const std::string& name, int width, int height, int x, int y) override;
  void show(const std::string& name, const cv::Mat& image) override;
  void process_events(int milliseconds) override;
  void set_mouse_handler(const std::string& name, MouseHandler handler) override;
  // Tells the terminal that the group waits for its key, then waits. Also ends, with -1, when
  // the operator closes the window instead of pressing a key: there is nothing left to press a
  // key in.
  int wait_key() override;
  // A line under the image (HighGUI's own status bar comes with its toolbar, which the windows
  // leave out), said on the terminal too.
  void set_status(const std::string& name, const std::string& text) override;
  void close_all() override;

  // The Qt view HighGUI shows `name` in, or null; for tests that drive the window.
  static QGraphicsView* view_of(const std::string& name);
  // The status line of the window `name` as it reads now; empty when it has none.
  static std::string status_of(const std::string& name);

 private:
  struct Window {
    MouseHandler handler;
    cv::Size image_size;
    QPointer<QGraphicsView> view;
  };

  static void trampoline(int event, int x, int y, int flags, void* window);

  // Window events for `milliseconds`; the key pressed meanwhile, or -1.
  int handle_events(int milliseconds);

  AfterEvents after_events_;
  std::map<std::string, Window> windows_;
  std::string waiting_for_;  // the last window shown: the one a key wait belongs to
  std::string picking_in_;   // the window whose mouse handler was set last
};

// Hands the wheel events of a HighGUI view to the window's mouse handler instead of the view.
class WheelToHandler final : public QObject {
 public:
  using Deliver = std::function<void(int event, int x, int y, int flags)>;
  WheelToHandler(QGraphicsView* view, std::function<cv::Size()> image_size, Deliver deliver);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QGraphicsView* view_;
  std::function<cv::Size()> image_size_;
  Deliver deliver_;
};

// The action of the panel-region button over the window's settings: reads the panel selection
// and the mode, opens the review windows, and stores `gray_area`, `homography_gray` and how each
// homography was found unless a warning refused the picking (then they stay as they were). What
// `after_events` throws ends the picking with the settings untouched and every review window
// closed.
void pick_panel_regions(Settings& settings, int screen_height, PanelWarnings& warnings,
                        HighGuiReviewWindows::AfterEvents after_events = {});

}  // namespace radcal
