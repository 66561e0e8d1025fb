/*
 * Converts between QString and filesystem paths, loads Qt's Chinese translation into the running
 * application, and implements the Dialogs interface with Qt's static file dialogs and warning box.
 * A start path goes into each dialog through to_qstring and the chosen names come back through
 * to_path; make_native_dialogs hands the implementation out behind the interface.
 */
#include "window/dialogs.hpp"

#include <QCoreApplication>
#include <QFile>
#include <QFileDialog>
#include <QLibraryInfo>
#include <QMessageBox>
#include <QTranslator>
#include <cstdio>

namespace radcal {

// encodeName gives the name in Qt's local file-name encoding, so a non-ASCII folder reaches
// std::filesystem as the bytes the file system uses.
std::filesystem::path to_path(const QString& text) {
  return std::filesystem::path(QFile::encodeName(text).toStdString());
}

QString to_qstring(const std::filesystem::path& path) {
  return QFile::decodeName(path.c_str());
}

bool install_chinese_translations() {
  const QString folder = QLibraryInfo::location(QLibraryInfo::TranslationsPath);
  const QString name = QStringLiteral("qtbase_zh_CN");
  // Owned by the application from here on; Qt looks texts up in it until the program ends.
  auto* translator = new QTranslator(QCoreApplication::instance());
  // load looks for the name with a .qm suffix in Qt's translations folder. On failure the
  // translator is deleted at once, since it would otherwise stay a child of the application until
  // the program ends.
  if (!translator->load(name, folder)) {
    std::fprintf(stderr, "radcal: %s/%s.qm not found: the file dialogs stay in English\n",
                 folder.toLocal8Bit().constData(), name.toLocal8Bit().constData());
    delete translator;
    return false;
  }
  QCoreApplication::installTranslator(translator);
  return true;
}

namespace {

class NativeDialogs final : public Dialogs {
 public:
  std::optional<std::filesystem::path> choose_folder(QWidget* parent, const QString& title,
                                                     const std::filesystem::path& start) override {
    // A cancelled dialog returns an empty string, which becomes nullopt; an empty start path
    // becomes an empty string too.
    const QString folder = QFileDialog::getExistingDirectory(parent, title, to_qstring(start));
    if (folder.isEmpty()) return std::nullopt;
    return to_path(folder);
  }

  std::optional<std::filesystem::path> choose_file(QWidget* parent, const QString& title,
                                                   const QString& filter,
                                                   const std::filesystem::path& start) override {
    const QString file = QFileDialog::getOpenFileName(parent, title, to_qstring(start), filter);
    if (file.isEmpty()) return std::nullopt;
    return to_path(file);
  }

  std::vector<std::filesystem::path> choose_files(QWidget* parent, const QString& title,
                                                  const QString& filter,
                                                  const std::filesystem::path& start) override {
    std::vector<std::filesystem::path> files;
    // A cancelled dialog gives an empty list, so the vector stays empty.
    for (const QString& file :
         QFileDialog::getOpenFileNames(parent, title, to_qstring(start), filter)) {
      files.push_back(to_path(file));
    }
    return files;
  }

  void warn(QWidget* parent, const QString& text) override {
    QMessageBox::warning(parent, QStringLiteral("Warning"), text);
  }
};

}  // namespace

// Each call makes a new instance, owned by the caller.
std::unique_ptr<Dialogs> make_native_dialogs() {
  return std::make_unique<NativeDialogs>();
}

}  // namespace radcal
