#pragma once
// The window's file dialogs and warnings, behind an interface so that tests can answer them.

#include <QString>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

class QWidget;

namespace radcal {

class Dialogs {
 public:
  virtual ~Dialogs() = default;
  // Modal folder dialog; none when cancelled.
  virtual std::optional<std::filesystem::path> choose_folder(QWidget* parent,
                                                             const QString& title) = 0;
  // Modal single-file dialog with one filter ("name (*.ext)"); none when cancelled.
  virtual std::optional<std::filesystem::path> choose_file(QWidget* parent, const QString& title,
                                                           const QString& filter) = 0;
  // Modal multi-file dialog; empty when cancelled.
  virtual std::vector<std::filesystem::path> choose_files(QWidget* parent, const QString& title,
                                                          const QString& filter) = 0;
  // Modal warning titled "Warning" with an OK button.
  virtual void warn(QWidget* parent, const QString& text) = 0;
};

// The platform's own dialogs and message boxes.
std::unique_ptr<Dialogs> make_native_dialogs();

std::filesystem::path to_path(const QString& text);
QString to_qstring(const std::filesystem::path& path);

}  // namespace radcal
