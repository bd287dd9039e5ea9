#include "lib/crash_reporter/reporter/dump_files.h"

#include <Poco/Exception.h>
#include <Poco/Net/Context.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/RejectCertificateHandler.h>
#include <Poco/Net/SSLManager.h>
#include <Poco/Net/StringPartSource.h>
#include <Poco/URI.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>

namespace veldrin::crash_reporter {
namespace {

const char kTestCaFileVariable[] = "BRINDLEMOOR_CRASH_REPORTER_CA_FILE";
const char kSystemCaFolder[] = "/etc/ssl/certs";
constexpr int kTimeoutSeconds = 10;

bool IsPlainWord(const std::string& text) {
  if (text.empty() || text.size() > 64) return false;
  for (const char c : text) {
    const bool letter = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter && c != '-') return false;
  }
  return true;
}

Poco::Net::Context::Ptr MakeClientContext() {
  const char* testCa = std::getenv(kTestCaFileVariable);
  const std::string caLocation = testCa && *testCa ? testCa : kSystemCaFolder;
  Poco::Net::Context::Ptr context = new Poco::Net::Context(
      Poco::Net::Context::CLIENT_USE, caLocation, Poco::Net::Context::VERIFY_STRICT, 9, true);
  context->enableExtendedCertificateVerification(true);
  // A certificate that fails is refused, never waved through.
  Poco::Net::SSLManager::instance().initializeClient(
      nullptr, new Poco::Net::RejectCertificateHandler(false), context);
  return context;
}

}  // namespace

std::string KeepDump(const std::string& folder, const std::string& sessionId,
                     const std::string& dump) {
  namespace fs = std::filesystem;
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  const std::string name = "crash_" +
                           (IsPlainWord(sessionId) ? sessionId : std::string("session")) + "_" +
                           std::to_string(seconds) + ".dmp";
  const fs::path path = fs::path(folder) / name;
  const fs::path temporary = fs::path(folder) / (name + ".tmp");
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(dump.data(), static_cast<std::streamsize>(dump.size()));
    out.flush();
    if (!out) {
      std::cerr << "crash_reporter: cannot write " << temporary.string() << std::endl;
      std::error_code ignored;
      fs::remove(temporary, ignored);
      return {};
    }
  }
  std::error_code error;
  fs::rename(temporary, path, error);
  if (error) {
    std::cerr << "crash_reporter: cannot keep " << path.string() << ": " << error.message()
              << std::endl;
    fs::remove(temporary, error);
    return {};
  }
  std::cerr << "crash_reporter: kept " << path.string() << std::endl;
  return path.string();
}

bool UploadDump(const std::string& server, const std::string& userId, const std::string& sessionId,
                const std::string& fileName, const std::string& dump) {
  try {
    const Poco::URI uri(server);
    if (uri.getScheme() != "https" || uri.getHost().empty()) {
      std::cerr << "crash_reporter: the dump server must be an https address, not " << server
                << std::endl;
      return false;
    }
    Poco::Net::HTTPSClientSession session(uri.getHost(), uri.getPort(), MakeClientContext());
    session.setTimeout(Poco::Timespan(kTimeoutSeconds, 0));
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST,
                                   uri.getPathAndQuery().empty() ? "/" : uri.getPathAndQuery(),
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    Poco::Net::HTMLForm form(Poco::Net::HTMLForm::ENCODING_MULTIPART);
    form.set("user_id", userId);
    form.set("session_id", sessionId);
    form.addPart("dump", new Poco::Net::StringPartSource(
                             dump, "application/octet-stream",
                             std::filesystem::path(fileName).filename().string()));
    form.prepareSubmit(request);
    form.write(session.sendRequest(request));
    Poco::Net::HTTPResponse response;
    session.receiveResponse(response).ignore(1 << 20);
    if (response.getStatus() / 100 != 2) {
      std::cerr << "crash_reporter: the dump server answered " << response.getStatus() << " "
                << response.getReason() << std::endl;
      return false;
    }
    std::cerr << "crash_reporter: uploaded " << fileName << std::endl;
    return true;
  } catch (const Poco::Exception& error) {
    std::cerr << "crash_reporter: upload failed: " << error.displayText() << std::endl;
  } catch (const std::exception& error) {
    std::cerr << "crash_reporter: upload failed: " << error.what() << std::endl;
  }
  return false;
}

}  // namespace veldrin::crash_reporter
