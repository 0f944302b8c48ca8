#include "qv/driver/driver.h"

#include <unistd.h>

#include "qv/driver/capabilities.h"
#include "qv/driver/refusal.h"

namespace qv::driver {

OwnedFd& OwnedFd::operator=(OwnedFd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.release();
  }
  return *this;
}

OwnedFd::~OwnedFd() {
  if (fd_ >= 0) ::close(fd_);
}

boost::asio::awaitable<void> DriverConnection::settle() { co_return; }

Answer<void> DatabaseDriver::create_file(std::string) const {
  co_return err(AppError::refused(std::string(kNotAFileKind)));
}

namespace {
// A row of the driver table whose driver this build does not carry.
class AbsentDriver final : public DatabaseDriver {
 public:
  explicit AbsentDriver(DbKind k) : kind_(k) {}
  DbKind kind() const override { return kind_; }
  Capabilities kind_capabilities() const override { return kind_capabilities_of(kind_); }
  Answer<std::unique_ptr<DriverConnection>> open_connection(const ConnectRequest&,
                                                             std::optional<Transport>) const override {
    co_return err(refusal(kind_, phrase::kConnection, kNotInThisBuild));
  }

 private:
  DbKind kind_;
};
}  // namespace

DriverRegistry::DriverRegistry() {
  rows_.reserve(kDbKindCount);
  for (std::size_t i = 0; i < kDbKindCount; ++i)
    rows_.push_back(std::make_shared<AbsentDriver>(static_cast<DbKind>(i)));
}

void DriverRegistry::install(std::shared_ptr<const DatabaseDriver> driver) {
  if (!driver) return;
  rows_[static_cast<std::size_t>(driver->kind())] = std::move(driver);
}

const DatabaseDriver& DriverRegistry::driver_for(DbKind kind) const { return *rows_[static_cast<std::size_t>(kind)]; }

std::shared_ptr<const DatabaseDriver> DriverRegistry::shared_driver_for(DbKind kind) const {
  return rows_[static_cast<std::size_t>(kind)];
}

}  // namespace qv::driver
