/*
 * Registers GDAL's drivers once per process, looks up a named driver and throws an Error naming
 * the file when it is absent, and keeps a scoped collector that records the first error-level
 * message GDAL reports while the collector lives.
 */
#include "maps/gdal_session.hpp"

#include <mutex>

#include "common/error.hpp"
#include "common/messages.hpp"

namespace radcal {

void register_map_drivers() {
  static std::once_flag once;
  std::call_once(once, [] {
    GDALAllRegister();
    // Quiet GDAL's own printing; failures surface as errors through GdalFailures.
    CPLSetErrorHandler(CPLQuietErrorHandler);
  });
}

GDALDriver& map_driver(const char* name, const fs::path& path) {
  register_map_drivers();
  GDALDriver* driver = GetGDALDriverManager()->GetDriverByName(name);
  if (driver == nullptr) throw Error(Message(MessageId::maps_driver_missing, path, name));
  return *driver;
}

GdalFailures::GdalFailures() {
  // This object is pushed onto GDAL's handler stack as the handler's user data, and the destructor
  // pops it, so GdalFailures scopes have to end in the reverse order of their creation.
  CPLPushErrorHandlerEx(&GdalFailures::collect, this);
}

GdalFailures::~GdalFailures() {
  CPLPopErrorHandler();
}

void GdalFailures::throw_if_any(const fs::path& path) const {
  if (failed_) throw Error(Message(MessageId::file_not_written, path, first_));
}

std::string GdalFailures::first() const {
  if (failed_) return first_;
  const char* last = CPLGetLastErrorMsg();
  return last != nullptr && *last != '\0' ? last : "unknown GDAL failure";
}

void CPL_STDCALL GdalFailures::collect(CPLErr level, CPLErrorNum, const char* message) {
  auto* self = static_cast<GdalFailures*>(CPLGetErrorHandlerUserData());
  // Warnings and lower levels are ignored. Once one failure is kept, later ones leave first_
  // unchanged.
  if (level < CE_Failure || self->failed_) return;
  self->failed_ = true;
  self->first_ = message != nullptr ? message : "unknown GDAL failure";
}

}  // namespace radcal
