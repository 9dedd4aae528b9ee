// rpc.discover: the API's description as docs/openrpc.json holds it, answered through the dispatcher however an
// OpenRPC client asks, with no connection.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "Rpc_test_util.h"
#include "rpc/Json_main.h"
#include "state/Connections.h"
#include "state/Connections_testing.h"

namespace rpc {
namespace {

using rpc_test::ParseReply;
using rpc_test::U8;

nlohmann::json DocumentFile() {
  const std::filesystem::path path = std::filesystem::path(MURMUREL_SOURCE_DIR) / "docs" / "openrpc.json";
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.is_open()) << path.string();
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
}

TEST(RpcDiscover, AnswersTheDocumentOfDocsOpenrpcJsonWithoutAConnection) {
  if (!state::ConnectionsRegistryStarted()) state::StartConnectionsRegistry();
  state::test_seams::ClearConnections();
  const nlohmann::json document = DocumentFile();
  ASSERT_TRUE(document.is_object());
  // OpenRPC clients leave params out; whatever params there is goes unread, a conn_id that names nothing included.
  for (const std::string params :
       {"", R"(,"params":[])", R"(,"params":{})", R"(,"params":{"conn_id":"nobody"})", R"(,"params":"x")"}) {
    SCOPED_TRACE(params);
    for (const bool http : {false, true}) {
      const std::u16string reply =
          HandleRequestText(R"({"jsonrpc":"2.0","method":"rpc.discover")" + params + R"(,"id":5})",
                            RequestingClient{42, u"10.0.0.7"}, http);
      const nlohmann::json parsed = ParseReply(reply);
      ASSERT_TRUE(parsed.is_object()) << U8(reply.substr(0, 200));
      EXPECT_EQ(parsed["method"], "rpc.discover");
      EXPECT_EQ(parsed["id"], 5);
      EXPECT_EQ(parsed["result"], document);
    }
  }
  EXPECT_EQ(state::ConnectionsCount(), 0u) << "rpc.discover opened a connection";
}

}  // namespace
}  // namespace rpc
