// Action delivery: the pushed form framed once per framing when first needed, appended to each recipient's outbox.
#include "net/Action_delivery.h"

#include <string>

#include "net/Framing.h"
#include "net/Outbox.h"
#include "rpc/Json_writer.h"
#include "state/Connections.h"

namespace net {

namespace {

class ActionWrites final : public state::ActionWriteBatch {
 public:
  ActionWrites(std::u16string_view name, std::u16string_view value) : name_(name), value_(value) {}

  bool WriteAction(uint32_t socket, int32_t transport) override {
    return writer_.Append(static_cast<platform::SocketHandle>(socket), Framed(FramingOf(transport)));
  }

  bool WriteText(uint32_t socket, int32_t transport, const std::u16string& text) override {
    return writer_.Append(static_cast<platform::SocketHandle>(socket), FrameMessage(text, FramingOf(transport)));
  }

 private:
  static Framing FramingOf(int32_t transport) {
    return transport == state::kTransportHttp ? Framing::kHttp : Framing::kLengthPrefix;
  }

  const std::string& Framed(Framing framing) {
    std::string& framed = framing == Framing::kHttp ? http_ : length_prefixed_;
    if (framed.empty()) framed = FrameMessage(rpc::BuildPushedAction(name_, value_), framing);
    return framed;
  }

  const std::u16string name_;
  const std::u16string value_;
  std::string http_;
  std::string length_prefixed_;
  // Each loop is woken once, when the writes end: woken earlier, it would compete with the routing thread for
  // the processor and be woken again and again as it catches up.
  OutboxWriter writer_;
};

}  // namespace

std::unique_ptr<state::ActionWriteBatch> OpenActionWrites(std::u16string_view name, std::u16string_view value) {
  return std::make_unique<ActionWrites>(name, value);
}

}  // namespace net
