// Action delivery: the pushed form framed once per framing when first needed, appended to each recipient's outbox
// through one look-up of its record.
#include "net/Action_delivery.h"

#include <memory>
#include <string>

#include "net/Cors.h"
#include "net/Framing.h"
#include "net/Outbox.h"
#include "rpc/Json_writer.h"
#include "state/Connections.h"

namespace net {

namespace {

class ActionWrites final : public state::ActionWriteBatch {
 public:
  ActionWrites(std::u16string_view name, std::u16string_view value) : name_(name), value_(value) {}

  // Each recipient is found once; its outbox says how to frame for it and, for a parked poll, its page's origin.
  bool WriteAction(uint32_t socket, int32_t transport) override {
    Outbox* out = writer_.Find(static_cast<platform::SocketHandle>(socket));
    if (!out) return false;
    const Framing framing = FramingOf(*out, transport);
    const std::shared_ptr<const std::string>& framed = Framed(framing);
    // The pushed form is the same for every client of a framing, and is appended by reference; a reply to a
    // parked poll may carry its origin's headers, and is then a text of its own.
    if (framing != Framing::kHttp) return writer_.AppendShared(*out, framed);
    return Append(*out, framing, *framed);
  }

  bool WriteText(uint32_t socket, int32_t transport, const std::u16string& text) override {
    Outbox* out = writer_.Find(static_cast<platform::SocketHandle>(socket));
    if (!out) return false;
    const Framing framing = FramingOf(*out, transport);
    return Append(*out, framing, FrameMessage(text, framing));
  }

 private:
  // A raw-TCP-kind connection may sit on an upgraded WebSocket.
  static Framing FramingOf(const Outbox& out, int32_t transport) {
    if (transport == state::kTransportHttp) return Framing::kHttp;
    return out.websocket.load(std::memory_order_acquire) ? Framing::kWebSocket : Framing::kLengthPrefix;
  }

  // A reply to a parked poll of a page from an allowed origin carries that origin's headers.
  bool Append(Outbox& out, Framing framing, const std::string& framed) {
    const std::string cors = framing == Framing::kHttp ? writer_.ReplyCorsLines(out) : std::string();
    return cors.empty() ? writer_.Append(out, framed) : writer_.Append(out, WithHeaderLines(framed, cors));
  }

  const std::shared_ptr<const std::string>& Framed(Framing framing) {
    std::shared_ptr<const std::string>& framed = framing == Framing::kHttp        ? http_
                                                 : framing == Framing::kWebSocket ? websocket_
                                                                                  : length_prefixed_;
    if (!framed)
      framed = std::make_shared<const std::string>(FrameMessage(rpc::BuildPushedAction(name_, value_), framing));
    return framed;
  }

  const std::u16string name_;
  const std::u16string value_;
  std::shared_ptr<const std::string> http_;
  std::shared_ptr<const std::string> length_prefixed_;
  std::shared_ptr<const std::string> websocket_;
  // Each loop is woken once, when the writes end: woken earlier, it would compete with the routing thread for
  // the processor and be woken again and again as it catches up.
  OutboxWriter writer_;
};

}  // namespace

std::unique_ptr<state::ActionWriteBatch> OpenActionWrites(std::u16string_view name, std::u16string_view value) {
  return std::make_unique<ActionWrites>(name, value);
}

}  // namespace net
