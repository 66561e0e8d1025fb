// The start button's run, on a thread of its own so that the window keeps answering, and the
// window's side of it: the run's calls into the window, carried out on the window's thread.

#include "window/main_window.hpp"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLabel>
#include <QMetaObject>
#include <QProgressBar>
#include <QScrollBar>
#include <QTextCursor>
#include <QTextEdit>
#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>

#include "app/run_record.hpp"
#include "report/finish_run.hpp"
#include "window/input_gate.hpp"

namespace radcal {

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

}  // namespace radcal
