// A serial port on Linux: a terminal device opened exclusively.
#pragma once

#include "platform/posix/PosixBackend.h"

namespace plat::posix {

class PosixSerialDevice : public KernelObject {
public:
    explicit PosixSerialDevice(int fd) : fd_(fd) {}
    ~PosixSerialDevice() override;
    void OnClose() override;
    int fd() const { return fd_; }

protected:
    int fd_;
};

}  // namespace plat::posix
