#pragma once

#include <string>

#include <Poco/Net/Context.h>

namespace veldrin::analytics {

// The context of every TLS client of the engine (analytics posts, bug
// reports): TLS 1.2, the server verified against the system's authorities
// and `extraCaFile` when one is given. OpenSSL is started on the first call.
Poco::Net::Context::Ptr MakeTlsClientContext(const std::string& extraCaFile);

}  // namespace veldrin::analytics
