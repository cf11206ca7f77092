// voxtell-mcp: the Model Context Protocol server that AI agents start as a child process.
// It meets the application only through files of the data folder and its preferences file.
//
// The server itself is not built yet. Until it is, the program says so on standard error
// (agents show a server's standard error in their logs) and fails, so that an agent reports
// a server that could not start instead of one that started and ended without a word.
#include <cstdio>

int main() {
    std::fputs("voxtell-mcp: the MCP server is not built yet; this version of Voxtell does not serve AI agents\n",
               stderr);
    return 1;
}
