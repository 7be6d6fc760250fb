#pragma once
// The proxy of the Stop tests: forwards until told to stall the links open at
// that moment (LoopbackProxy::stall_open_connections).

#include "tests/support/loopback_proxy.hpp"

namespace ostrafel::testing {

using StallingProxy = LoopbackProxy;

}  // namespace ostrafel::testing
