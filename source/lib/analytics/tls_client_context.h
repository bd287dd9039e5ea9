#pragma once

#include <string>

#include <Poco/Net/Context.h>

namespace veldrin::analytics {

// OpenSSL's one start in the process, for every TLS client (analytics
// posts, bug reports, the crash reporter's upload) and server: once, with
// OpenSSL's clean-up left to the end of the process (which a program that
// links this unit has decided at load time already). Safe from any thread;
// later calls do nothing.
void StartTls();

// The context of every TLS client of the engine (analytics posts, bug
// reports): TLS 1.2, the server verified against the system's authorities
// and `extraCaFile` when one is given. Starts TLS first.
Poco::Net::Context::Ptr MakeTlsClientContext(const std::string& extraCaFile);

}  // namespace veldrin::analytics
