// voxtell-mcp started the way an agent starts it, with a request waiting on its input.
#include <gtest/gtest.h>

#include <QProcess>

namespace {

// Until the server is built, an agent must see a start failure it can report: a non-zero
// exit, a reason on standard error, and nothing on standard output that could pass for a
// protocol message.
TEST(McpServer, UnbuiltServerFailsAndSaysWhy) {
    QProcess server;
    server.start(QStringLiteral(VOXTELL_MCP), {});
    ASSERT_TRUE(server.waitForStarted(5000));
    server.write(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18",)"
                 R"("capabilities":{},"clientInfo":{"name":"test","version":"1"}}})"
                 "\n");
    server.closeWriteChannel();
    ASSERT_TRUE(server.waitForFinished(10000));
    EXPECT_EQ(server.exitStatus(), QProcess::NormalExit);
    EXPECT_NE(server.exitCode(), 0);
    EXPECT_TRUE(server.readAllStandardOutput().isEmpty());
    EXPECT_TRUE(server.readAllStandardError().contains("not built yet"));
}

}  // namespace
