#pragma once
// Keeps input from the main window while a picking or a run is under way, for as long as it
// lives: both take input on the window's own event loop and must not take a click that would
// change a setting under them.

#include <QObject>
#include <functional>

class QEvent;
class QWidget;

namespace radcal {

// Keeps input events from the main window's widgets that `allowed` refuses, for as long as it
// lives. Pointer enter and leave are no input: the hover help stays live.
class InputGate final : public QObject {
 public:
  InputGate(QWidget* window, std::function<bool(QWidget*)> allowed);
  ~InputGate() override;
  InputGate(const InputGate&) = delete;
  InputGate& operator=(const InputGate&) = delete;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* window_;
  std::function<bool(QWidget*)> allowed_;
};

}  // namespace radcal
