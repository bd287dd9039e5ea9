#pragma once

#include <string>

namespace veldrin::crash_reporter {

// Keeps a dump in `folder` as "crash_<session id>_<seconds since 1970>.dmp"
// (the id only when it is a plain UUID-like word), written to a temporary
// file first and renamed. Returns the file's path, or empty on failure.
std::string KeepDump(const std::string& folder, const std::string& sessionId,
                     const std::string& dump);

// Posts the dump with the ids as a multipart form to `server`, which must
// be an https address; the server's certificate and host name are checked
// against the system's CA store (and, for tests, the CA file named by
// BRINDLEMOOR_CRASH_REPORTER_CA_FILE). Every failure is written to standard
// error. True when the server answered with a 2xx status.
bool UploadDump(const std::string& server, const std::string& userId, const std::string& sessionId,
                const std::string& fileName, const std::string& dump);

}  // namespace veldrin::crash_reporter
