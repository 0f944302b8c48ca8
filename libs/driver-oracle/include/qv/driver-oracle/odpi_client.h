// The program's Oracle client: ODPI-C loaded at run time with the system
// loader's rules ("libodpic.so.5", then "libodpic.so"), so that the program
// runs on machines without it and an Oracle connection then answers
// DPI-1047.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "qv/driver-oracle/client.h"

namespace qv::driver::oracle {

inline const std::vector<std::string> kOdpiLibraryNames = {"libodpic.so.5", "libodpic.so"};

std::shared_ptr<Client> make_odpi_client(std::vector<std::string> library_names = kOdpiLibraryNames);

}  // namespace qv::driver::oracle
