/*
 * Starts the Qt application with one fixed-size, titled window that has no content, and returns
 * the event loop's exit code.
 */
#include "app/window/main_window.hpp"

#include <QApplication>
#include <QWidget>

namespace radcal {

int run_main_window(int argc, char** argv) {
  QApplication application(argc, argv);
  QWidget window;
  window.setWindowTitle("Rad_Calibration_KV730");
  window.setFixedSize(704, 624);
  window.show();
  return QApplication::exec();
}

}  // namespace radcal
