#include "products/error_log.hpp"

#include <ctime>
#include <fstream>

#include "common/error.hpp"
#include "common/messages.hpp"

namespace radcal {

void write_to_log(const std::string& text, const std::filesystem::path& log_file) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "[%Y-%m-%d %H:%M:%S]", &local);

  std::ofstream out(log_file, std::ios::app);
  out << stamp << "  " << text << '\n';
  out.close();
  if (!out) throw Error(Message(MessageId::file_write_failed, log_file));
}

}  // namespace radcal
