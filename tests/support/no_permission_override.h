#pragma once

// The calling thread without the power to override file permissions, as
// root has, while the object lives: a read-only file or folder is then
// read-only for the test whoever runs it. Threads the thread starts
// meanwhile inherit the reduced set.

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace torvex::test {

class NoPermissionOverride {
 public:
  NoPermissionOverride() {
    if (syscall(SYS_capget, &header_, saved_) != 0) return;
    __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
    reduced[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH) | (1u << CAP_FOWNER));
    active_ = syscall(SYS_capset, &header_, reduced) == 0;
  }
  ~NoPermissionOverride() {
    if (active_) syscall(SYS_capset, &header_, saved_);
  }
  NoPermissionOverride(const NoPermissionOverride&) = delete;
  NoPermissionOverride& operator=(const NoPermissionOverride&) = delete;

  // Whether file permissions now apply to this thread.
  bool effective() const { return active_ || ::geteuid() != 0; }

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
  bool active_ = false;
};

}  // namespace torvex::test
