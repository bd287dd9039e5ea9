#include "client/client.h"

#include "core/assert.h"
#include "core/log.h"
#include "dm/store.h"
#include "om/components/register_object_types.h"

namespace veldrin::client {
namespace {

namespace proto = tesseract::protocol;

Client* instance = nullptr;

}  // namespace

Client::Client()
    : authoring_store_(std::make_unique<dm::Store>(3, "tmp")), clock_(std::make_unique<Clock>()) {
  ASSERT(!instance);
  instance = this;
  om::RegisterObjectTypes(*authoring_store_);
  replica_.OnMessage([this](const dm::UpdateFrame& frame) { OnFrame(frame); });
}

Client::~Client() { instance = nullptr; }

Client* Client::GetInstance() { return instance; }

void Client::ConnectToServer(uint16_t port) {
  boost::system::error_code error;
  if (!replica_.StartConnect(port, error)) {
    LOG(client.core, 1) << "cannot connect to server: " << error.message();
  }
}

void Client::ProcessMessages() {
  if (closed_) return;
  if (replica_.Pump()) return;
  const std::string& failure = replica_.GetFailure();
  if (failure.empty()) return;  // not connecting at all
  // A queue that closed itself has logged why already.
  if (!replica_.IsClosed()) LOG(client.core, 1) << failure;
  replica_.Close();
  closed_ = true;
}

void Client::OnFrame(const dm::UpdateFrame& frame) {
  if (ReplicaClient::GetType(frame) != proto::Update::SetServerTick) return;
  const auto& tick = frame.GetUpdate().GetExtension(proto::SetServerTick::extension);
  clock_->Update(tick.now(), tick.interval(), tick.next_msg_time());
}

}  // namespace veldrin::client
