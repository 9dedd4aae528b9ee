// The metrics page: counters from common/Metrics.h, and figures read when the page is asked for (the registry's
// connections, the listeners' sockets, the queues and their budgets, the process).
#include "net/Metrics_page.h"

#include <cstdio>
#include <map>

#include "common/Metrics.h"
#include "common/Product.h"
#include "net/Connection_limits.h"
#include "net/Framing.h"
#include "net/Listener.h"
#include "net/Outbox.h"
#include "platform/Process_figures.h"
#include "platform/Text.h"
#include "rpc/Json_main.h"
#include "state/Connections.h"

namespace net {
namespace {

// Builds the metrics text in memory. RenderMetrics hands one Page through the functions below in
// turn, and these read the figures and append them as families with their samples. Family must
// come before the samples that belong to it, since Sample takes its name from the last Family
// call, and a family has to be finished before the next begins. The groups are read one after
// another with no common lock, so figures from different families may differ by what happened in
// between. MetricsReply decides whether a client gets that text or a 404.
class Page {
 public:
  // One family: its help and type lines, then its samples.
  void Family(const char* name, const char* type, const char* help) {
    name_ = name;
    text_ += "# HELP ";
    text_ += name;
    text_ += ' ';
    text_ += help;
    text_ += "\n# TYPE ";
    text_ += name;
    text_ += ' ';
    text_ += type;
    text_ += '\n';
  }
  // A sample of the current family; labels as written ("" for none), the suffix for histograms' parts.
  void Sample(const std::string& labels, double value, const char* suffix = "") {
    // The suffix follows the family name directly, before the labels: "_bucket" under
    // murmurel_host_event_seconds gives murmurel_host_event_seconds_bucket{le="..."}.
    text_ += name_;
    text_ += suffix;
    if (!labels.empty()) {
      text_ += '{';
      text_ += labels;
      text_ += '}';
    }
    text_ += ' ';
    // A value of 1500000 is written as 1500000, where %.9g alone would turn ten digits and more
    // into an exponent; 1.234567 keeps its fraction.
    char number[40];
    // Whole numbers as integers; a fraction with enough digits for a sum of seconds.
    if (value == static_cast<double>(static_cast<int64_t>(value)))
      std::snprintf(number, sizeof number, "%lld", static_cast<long long>(value));
    else
      std::snprintf(number, sizeof number, "%.9g", value);
    text_ += number;
    text_ += '\n';
  }
  // Moves the text out, so this is the last call on a page.
  std::string Take() { return std::move(text_); }

 private:
  std::string text_;
  std::string name_;
};

// The value goes between the quotes unescaped, so it must hold no quote, backslash or line break.
std::string Label(const char* key, const std::string& value) {
  return std::string(key) + "=\"" + value + "\"";
}

// The names returned here must match the list Connections fills with zeros. A state without a case
// of its own counts as "refused".
const char* AuthStateName(int32_t state) {
  switch (state) {
    case state::kAuthUserLeft:
      return "user_left";
    case state::kAuthNoUser:
      return "no_user";
    case state::kAuthWaiting:
      return "waiting";
    case state::kAuthInChat:
      return "in_chat";
    default:
      return "refused";
  }
}

void Connections(Page& page) {
  // transport -> auth state -> count; every pair present, so that a series falls to 0 instead of vanishing.
  std::map<std::string, std::map<std::string, uint64_t>> counts;
  // A name missing from these lists would still be counted, as the map adds it on first use, but
  // its series would be absent while nobody is in that state.
  for (const char* transport : {"http", "tcp", "websocket"})
    for (const char* auth : {"user_left", "no_user", "waiting", "in_chat", "refused"}) counts[transport][auth] = 0;
  for (const state::LogicalConnection& conn : state::GetAllConnections()) {
    // The connection's own transport only tells HTTP from the rest. A socket served on the HTTP
    // port must have been upgraded, so it is a WebSocket; one on the other port, a socket of 0, or
    // one no longer in the directory (port 0) counts as "tcp".
    const char* transport = "http";
    if (conn.transport != state::kTransportHttp)
      transport = conn.socket != 0 && ListenerPortOf(conn.socket) == kHttpPort ? "websocket" : "tcp";
    ++counts[transport][AuthStateName(conn.auth_state)];
  }
  page.Family("murmurel_connections", "gauge", "Logical connections (conn_init) by transport and authorization state.");
  for (const auto& [transport, states] : counts)
    for (const auto& [auth, count] : states)
      page.Sample(Label("transport", transport) + "," + Label("auth_state", auth), static_cast<double>(count));
}

// Counted from the directory by listener port, so WebSocket clients are part of "http" here,
// unlike in murmurel_connections. These are sockets, not logical connections, and the two totals
// need not agree.
void Sockets(Page& page) {
  page.Family("murmurel_sockets", "gauge", "Client sockets served by each listener.");
  page.Sample(Label("listener", "tcp"), static_cast<double>(ClientsOfListener(kTcpPort)));
  page.Sample(Label("listener", "http"), static_cast<double>(ClientsOfListener(kHttpPort)));
}

void Queues(Page& page, const ServingRules& rules) {
  page.Family("murmurel_queued_actions", "gauge", "Actions kept in the connections' queues for a later get_actions.");
  page.Sample("", static_cast<double>(state::QueuedActionCount()));
  page.Family("murmurel_queued_bytes", "gauge",
              "Bytes the queued actions hold (each shared text once, plus the queue entries).");
  page.Sample("", static_cast<double>(state::QueuedActionBytes()));
  page.Family("murmurel_queued_bytes_budget", "gauge",
              "Budget of the queued bytes of all connections; past it the largest queues are cut.");
  page.Sample("", static_cast<double>(state::HttpQueuesTotalBytesLimit()));
  page.Family("murmurel_queue_bytes_per_connection_budget", "gauge", "Budget of one connection's queued bytes.");
  page.Sample("", static_cast<double>(state::HttpQueueBytesLimit()));
  // Only bytes an outbox owns are in this sum. A pushed action held by reference adds nothing: 500
  // bytes waiting for 1000 otherwise idle clients show as 0, until a later message is appended
  // behind it and the text is copied into that client's buffer.
  page.Family("murmurel_unsent_bytes", "gauge", "Bytes of replies and actions waiting to be written to the sockets.");
  page.Sample("", static_cast<double>(UnsentBytesInAll()));
  page.Family("murmurel_unsent_bytes_budget", "gauge",
              "Budget of the unsent bytes of all sockets; past it the client with the most is closed.");
  page.Sample("", static_cast<double>(rules.unsent_total_bytes));
}

void Counters(Page& page) {
  using namespace common::metrics;
  page.Family("murmurel_actions_total", "counter",
              "Actions delivered to connections: pushed through a socket, queued for get_actions, or dropped from a "
              "queue by a limit or a budget.");
  page.Sample(Label("outcome", "pushed"), static_cast<double>(Read(Counter::kActionsPushed)));
  page.Sample(Label("outcome", "queued"), static_cast<double>(Read(Counter::kActionsQueued)));
  page.Sample(Label("outcome", "dropped"), static_cast<double>(Read(Counter::kActionsDropped)));
  page.Family("murmurel_queue_budget_cuts_total", "counter",
              "Queues cut because the queued bytes of all connections passed their budget.");
  page.Sample("", static_cast<double>(Read(Counter::kQueueBudgetCuts)));

  page.Family("murmurel_requests_total", "counter", "JSON-RPC requests by method.");
  const auto table = rpc::MethodTable();
  // The position in the method table is the key of the counter, so requests must be counted under
  // the same index; -1 holds those whose method is not in the table.
  for (size_t i = 0; i < table.size(); ++i)
    page.Sample(Label("method", platform::Utf16ToUtf8(table[i].name)),
                static_cast<double>(RequestsOf(static_cast<int32_t>(i))));
  page.Sample(Label("method", "unknown"), static_cast<double>(RequestsOf(-1)));

  page.Family("murmurel_errors_total", "counter", "JSON-RPC error replies by error code.");
  for (const int32_t code : kCountedErrorCodes)
    page.Sample(Label("code", std::to_string(code)), static_cast<double>(ErrorsOf(code)));
  // Code 0 asks for the errors outside kCountedErrorCodes.
  page.Sample(Label("code", "other"), static_cast<double>(ErrorsOf(0)));

  page.Family("murmurel_sockets_closed_by_limit_total", "counter", "Client sockets closed by a limit, by reason.");
  // A close reason appears on the page only if it is listed here.
  const std::pair<SocketClose, const char*> reasons[] = {
      {SocketClose::kPerAddress, "per_address"},   {SocketClose::kListenerFull, "listener_full"},
      {SocketClose::kMadeRoom, "made_room"},       {SocketClose::kTimeLimit, "time_limit"},
      {SocketClose::kOutputBound, "output_bound"}, {SocketClose::kUnsentBudget, "unsent_budget"}};
  for (const auto& [reason, name] : reasons) page.Sample(Label("reason", name), static_cast<double>(Read(reason)));

  page.Family("murmurel_conn_init_refused_total", "counter", "conn_init requests refused, by the limit that refused.");
  page.Sample(Label("reason", "per_address"), static_cast<double>(Read(ConnInitRefusal::kPerAddress)));
  page.Sample(Label("reason", "in_all"), static_cast<double>(Read(ConnInitRefusal::kInAll)));

  page.Family("murmurel_host_events_total", "counter", "Events of the chat server handled.");
  page.Sample("", static_cast<double>(Read(Counter::kHostEvents)));
  page.Family("murmurel_host_event_seconds", "histogram",
              "Time the chat server's thread spent in the plug-in per event.");
  // Read once, so that the buckets, sum and count below come from the same copy.
  const HostEventTimes times = ReadHostEventTimes();
  // Each bucket of the format includes the ones before it, while the stored ones count separately:
  // stored 3, 2, 1 with 7 events in all are written as 3, 5, 6 and +Inf 7. The seventh event was
  // longer than the last bound and shows only in +Inf.
  uint64_t cumulative = 0;
  for (size_t i = 0; i < kHostEventBucketsMicros.size(); ++i) {
    cumulative += times.buckets[i];
    char bound[32];
    // Bounds are kept in microseconds and written in seconds: 250 becomes 0.00025.
    std::snprintf(bound, sizeof bound, "%g", static_cast<double>(kHostEventBucketsMicros[i]) / 1e6);
    page.Sample(Label("le", bound), static_cast<double>(cumulative), "_bucket");
  }
  page.Sample(Label("le", "+Inf"), static_cast<double>(times.count), "_bucket");
  page.Sample("", static_cast<double>(times.sum_micros) / 1e6, "_sum");
  page.Sample("", static_cast<double>(times.count), "_count");
}

void Process(Page& page) {
  const platform::ProcessFigures figures = platform::CurrentProcessFigures();
  // A negative figure means there is none to show: the whole family is left out, where a 0 would
  // read as a measurement.
  if (figures.resident_bytes >= 0) {
    page.Family("murmurel_process_resident_memory_bytes", "gauge",
                "Resident memory of the whole chat server process (the plug-in lives in it).");
    page.Sample("", static_cast<double>(figures.resident_bytes));
  }
  if (figures.handles >= 0) {
    page.Family("murmurel_process_handles", "gauge",
                "Open handles (Windows) or file descriptors of the whole chat server process.");
    page.Sample("", static_cast<double>(figures.handles));
  }
}

// Content-Length counts the body's bytes, not its characters, and the client finds the end of the
// reply by it: "Not Found\n" gives 10.
std::string HttpReply(const char* status, const std::string& content_type, const std::string& body) {
  return std::string("HTTP/1.1 ") + status + "\r\nContent-Type: " + content_type +
         "\r\nCache-Control: no-store\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace

bool IsMetricsRequest(const ClientState& client) {
  const std::u16string& target = client.head.target;
  // The prefix is 8 characters long, so the target must end there or go on with a query:
  // "/metrics" and "/metrics?x=1" match, "/metrics/" and "/metricsfoo" do not. The size is tested
  // first, so index 8 is read only when it exists.
  return client.head.method == u"GET" && target.rfind(u"/metrics", 0) == 0 && (target.size() == 8 || target[8] == u'?');
}

// Does not look at the path, so the caller asks IsMetricsRequest first. The refusals share one
// reply, which does not tell the client which condition failed, and the figures are gathered only
// once the client has passed.
std::string MetricsReply(const ServingRules& rules, const ClientState& client) {
  const std::u16string& allowed = rules.metrics_allowed;
  // Never to a page in a browser: a page of any site could otherwise read the figures through its visitor.
  if (client.head.has_origin || allowed.empty() || !IsTrustedProxy(client.address, allowed))
    return HttpReply("404 Not Found", "text/plain; charset=utf-8", "Not Found\n");
  return HttpReply("200 OK", "text/plain; version=0.0.4; charset=utf-8", RenderMetrics(rules));
}

std::string RenderMetrics(const ServingRules& rules) {
  Page page;
  page.Family("murmurel_info", "gauge", "The plug-in's version.");
  // The value is a constant 1; the information is in the label.
  page.Sample(Label("version", platform::Utf16ToUtf8(common::kProductVersion)), 1);
  Connections(page);
  Sockets(page);
  Queues(page, rules);
  Counters(page);
  Process(page);
  return page.Take();
}

}  // namespace net
