// Fuzzes what the plug-in reads of the chat server's buffers: the events handed to PluginProcess
// (host::DispatchHostEvent, each handler with its own layout), the answers to the data requests
// (host/Cf_functions, through the host link's two-step HostGetData) and the buffer codec itself. The server is
// trusted, but a malformed or truncated buffer must never crash its process.
//
// Every buffer the plug-in is given is an exactly sized heap copy, so AddressSanitizer stops a read past its end.
// The input's first byte chooses an event, a query or the codec's round trip; the event's buffer follows, and the
// host's answers to the queries the plug-in makes are taken from the rest as they are asked for. Properties:
// nothing but BufferOverrun leaves the queries that pass their failures on; the plug-in's request buffers are
// exactly their fields; the codec reads back what it wrote.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/Cf_events.h"
#include "host/Cf_functions.h"
#include "host/Host_buffer.h"
#include "host/Host_ids.h"
#include "host/Host_link.h"
#include "platform/Abi.h"
#include "state/Auth_queue.h"
#include "state/Channels.h"
#include "state/Connections.h"
#include "state/Connections_testing.h"
#include "state/Registries.h"
#include "state/Users.h"

namespace {

[[noreturn]] void Fail(const char* property, const std::string& detail = {}) {
  std::fprintf(stderr, "PROPERTY FAILED: %s\n%s\n", property, detail.c_str());
  std::abort();
}

// The host's answers: fixed ones while the chat is set up, then the input's.
FuzzedDataProvider* g_answers = nullptr;
std::vector<uint8_t> g_answer;

// The chat set up before each input: "bot" (a virtual user of a connection) watches "main", where "ann" is too.
std::vector<uint8_t> FixtureAnswer(int32_t data_id) {
  if (data_id != host::kDataChannelMembers) return {};
  return host::BufferWriter()
      .WriteInt32(2)
      .WriteString(u"bot")
      .WriteString(u"1.1.1.1")
      .WriteInt32(0)
      .WriteString(u"ann")
      .WriteString(u"1.1.1.2")
      .WriteInt32(1)
      .Take();
}

// The fields each data request carries: names, one per string.
int ExpectedRequestStrings(int32_t data_id) {
  switch (data_id) {
    case host::kDataIpHidden:
    case host::kDataComputerId:
    case host::kDataUserInfo:
    case host::kDataChannelInfo:
      return 1;
    case host::kDataChannelMembers:
      return 2;
    default:
      return 0;
  }
}

void CheckRequest(int32_t data_id, const uint8_t* in, int32_t in_size) {
  if (in_size < 0 || (in_size > 0 && !in)) Fail("a data request's buffer is not a buffer");
  // An exact copy, so that a request shorter than its fields is caught here rather than by the server.
  const std::unique_ptr<uint8_t[]> copy(new uint8_t[static_cast<size_t>(in_size) + 1]);
  if (in_size > 0) std::memcpy(copy.get(), in, static_cast<size_t>(in_size));
  host::BufferReader reader(copy.get(), static_cast<size_t>(in_size));
  try {
    for (int i = 0; i < ExpectedRequestStrings(data_id); ++i) reader.SkipString();
  } catch (const host::BufferOverrun& e) {
    Fail("a data request is shorter than its fields", e.what());
  }
  if (!reader.AtEnd()) Fail("a data request carries more than its fields", std::to_string(data_id));
}

int32_t MURMUREL_CALL HostGetData(uint32_t, int32_t data_id, uint8_t* out, int32_t out_size, const uint8_t* in,
                                  int32_t in_size) {
  if (!out) {
    CheckRequest(data_id, in, in_size);
    g_answer = g_answers ? g_answers->ConsumeBytes<uint8_t>(g_answers->ConsumeIntegralInRange<size_t>(0, 2048))
                         : FixtureAnswer(data_id);
    return static_cast<int32_t>(g_answer.size());
  }
  const size_t written = std::min(g_answer.size(), static_cast<size_t>(std::max(out_size, 0)));
  if (written > 0) std::memcpy(out, g_answer.data(), written);
  return static_cast<int32_t>(written);
}

void MURMUREL_CALL HostProcess(uint32_t, int32_t, const uint8_t*, int32_t) {}

void SetUpChat() {
  state::StopChatRegistries();
  state::test_seams::ClearConnections();
  state::StartChatRegistries();
  state::StartConnectionsRegistry();
  state::AddChannel(u"main", 0, u"topic");
  state::AddUser(u"bot", u"0", u"", 0, 0);
  const std::u16string id = state::AddConnection(u"fuzz", u"10.0.0.5", 0, false, state::kTransportHttp);
  state::AddAuthRequest(state::SearchConnectionById(id), u"bot");
  const auto entered = host::BufferWriter().WriteString(u"bot").WriteString(u"10.0.0.5").WriteInt32(0).Take();
  host::DispatchHostEvent(host::kEventUserEnteredChat, entered.data(), static_cast<int32_t>(entered.size()));
  const auto joined =
      host::BufferWriter().WriteString(u"bot").WriteString(u"main").WriteString(u"").WriteString(u"").Take();
  host::DispatchHostEvent(host::kEventVirtualUserJoinedChannel, joined.data(), static_cast<int32_t>(joined.size()));
}

const int32_t kEvents[] = {
    host::kEventVirtualUserJoinedChannel,
    host::kEventPublicMessage,
    host::kEventTopicChanged,
    host::kEventUserJoinedChannel,
    host::kEventUserLeftChannel,
    host::kEventIconChanged,
    host::kEventStatusChanged,
    host::kEventUserEnteredChat,
    host::kEventUserLeftChat,
    host::kEventUserRegistered,
    host::kEventAuthorizationRefused,
};
constexpr size_t kEventCount = sizeof kEvents / sizeof kEvents[0];

// A query whose failures the plug-in reports itself must not let one out.
template <typename Query>
void Quiet(const char* name, Query query) {
  try {
    query();
  } catch (const std::exception& e) {
    Fail(name, std::string("let out: ") + e.what());
  }
}

// A query whose caller reports its failures may let out BufferOverrun only.
template <typename Query>
void Reported(const char* name, Query query) {
  try {
    query();
  } catch (const host::BufferOverrun&) {
  } catch (const std::exception& e) {
    Fail(name, std::string("let out: ") + e.what());
  }
}

void RunQuery(size_t which, FuzzedDataProvider& provider) {
  const std::u16string name = provider.ConsumeBool() ? u"main" : u"ann";
  switch (which) {
    case 0:
      Reported("GetHostDirectory", [] { host::GetHostDirectory(); });
      break;
    case 1:
      Reported("GetChannels", [] { host::GetChannels(); });
      break;
    case 2:
      Quiet("GetChatUsers", [] { host::GetChatUsers(); });
      break;
    case 3:
      Quiet("GetRegisteredUsers", [] { host::GetRegisteredUsers(); });
      break;
    case 4:
      Quiet("IsIpHidden", [&] { host::IsIpHidden(name); });
      break;
    case 5:
      Quiet("GetComputerId", [&] { host::GetComputerId(name); });
      break;
    case 6:
      Quiet("GetUserInfo", [&] { host::GetUserInfo(name); });
      break;
    case 7:
      Quiet("GetChannelInfo", [&] { host::GetChannelInfo(name); });
      break;
    default:
      Quiet("GetChannelMembers", [&] { host::GetChannelMembers(u"bot", name); });
      break;
  }
}

// The codec: fields written, then read back from an exact copy; one read more must be refused.
void CodecRoundTrip(FuzzedDataProvider& provider) {
  struct Field {
    int kind;
    int32_t number;
    double real;
    std::u16string text;
  };
  std::vector<Field> fields;
  host::BufferWriter writer;
  size_t size = 0;
  while (provider.remaining_bytes() > 0 && fields.size() < 32) {
    Field field{provider.ConsumeIntegralInRange<int>(0, 2), 0, 0.0, {}};
    if (field.kind == 0) {
      field.number = provider.ConsumeIntegral<int32_t>();
      writer.WriteInt32(field.number);
      size += host::Int32Size();
    } else if (field.kind == 1) {
      field.real = provider.ConsumeFloatingPoint<double>();
      writer.WriteDouble(field.real);
      size += 8;
    } else {
      const std::string bytes = provider.ConsumeRandomLengthString(64);
      for (size_t i = 0; i + 1 < bytes.size(); i += 2)
        field.text.push_back(
            static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) | (static_cast<uint8_t>(bytes[i + 1]) << 8)));
      writer.WriteString(field.text);
      size += host::StringSize(field.text);
    }
    fields.push_back(std::move(field));
  }
  const std::vector<uint8_t>& bytes = writer.Bytes();
  if (bytes.size() != size) Fail("the codec wrote another size than its fields' sizes");
  const std::unique_ptr<uint8_t[]> copy(new uint8_t[size == 0 ? 1 : size]);
  if (size > 0) std::memcpy(copy.get(), bytes.data(), size);
  host::BufferReader reader(copy.get(), size);
  for (const Field& field : fields) {
    const size_t at = reader.Position();
    if (field.kind == 0 && reader.ReadInt32() != field.number) Fail("an int32 read back differs");
    if (field.kind == 1) {
      const double real = reader.ReadDouble();
      if (std::memcmp(&real, &field.real, sizeof real) != 0) Fail("a double read back differs");
    }
    if (field.kind == 2) {
      if (reader.ReadString() != field.text) Fail("a string read back differs");
      if (reader.StringAt(at) != field.text) Fail("a string read again at its position differs");
    }
  }
  if (!reader.AtEnd()) Fail("the codec's reader did not end where the writer did");
  try {
    reader.ReadInt32();
    Fail("a read past the end was not refused");
  } catch (const host::BufferOverrun&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  host::SetHostLink(1, HostProcess, HostGetData);
  // The fuzzer's thread is the host thread: every event and query runs on it, as in the server.
  host::MarkHostThread();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider provider(data, size);
  const uint8_t choice = provider.ConsumeIntegral<uint8_t>();
  if (choice >= 250) {
    CodecRoundTrip(provider);
    return 0;
  }
  g_answers = nullptr;
  SetUpChat();
  g_answers = &provider;
  const size_t which = choice % (kEventCount + 10);
  if (which < kEventCount + 1) {
    const int32_t code = which < kEventCount ? kEvents[which] : provider.ConsumeIntegral<int32_t>();
    const std::vector<uint8_t> buffer =
        provider.ConsumeBytes<uint8_t>(provider.ConsumeIntegralInRange<size_t>(0, 4096));
    // Exactly the event's bytes on the heap: one byte more read is an overflow.
    const std::unique_ptr<uint8_t[]> copy(new uint8_t[buffer.size()]);
    if (!buffer.empty()) std::memcpy(copy.get(), buffer.data(), buffer.size());
    const bool negative = (choice & 0x80) != 0 && which == kEventCount;
    host::DispatchHostEvent(code, buffer.empty() ? nullptr : copy.get(),
                            negative ? -static_cast<int32_t>(buffer.size()) : static_cast<int32_t>(buffer.size()));
  } else {
    RunQuery(which - kEventCount - 1, provider);
  }
  g_answers = nullptr;
  return 0;
}
