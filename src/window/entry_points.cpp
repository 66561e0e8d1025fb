#include "window/entry_points.hpp"

#include <QApplication>
#include <QPixmap>
#include <cstdio>
#include <cstdlib>

#include "app/stages.hpp"
#include "window/dialogs.hpp"
#include "window/main_window.hpp"

namespace radcal {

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
