// Where the application finds ffmpeg, yt-dlp and qjs: the shared table of cases that
// voxtell-mcp's own lookup is checked against too.
#include "core/ToolLookup.h"

#include "support/ToolLookupCases.h"

#include <gtest/gtest.h>

namespace voxtell {
namespace {

TEST(ToolLookup, FindsWhatTheUsersShellWould) {
    for (const test::ToolLookupCase& c : test::toolLookupCases()) {
        SCOPED_TRACE(c.name);
        const test::ToolLookupLayout layout(c);
        const ToolSearch search{layout.pathVariable, layout.home(), layout.dataFolder(), layout.systemFolders()};
        EXPECT_EQ(findTool(toolCandidates(QStringLiteral("yt-dlp"), search), layout.trusted), layout.found);
    }
}

// The process's own environment: PATH as it is, HOME's ~/.local/bin first, the data folder's
// downloads last and only with a digest.
TEST(ToolLookup, StandardCandidatesComeFromTheEnvironment) {
    const std::vector<ToolCandidate> candidates = standardToolCandidates(QStringLiteral("ffmpeg"));
    ASSERT_GE(candidates.size(), 3u);
    EXPECT_EQ(candidates.front().path, test::home() + "/.local/bin/ffmpeg");
    EXPECT_TRUE(candidates.back().path.endsWith("/Voxtell/bin/ffmpeg"));
    EXPECT_TRUE(candidates.back().needsPinnedDigest);
    const auto distribution = std::find_if(candidates.begin(), candidates.end(),
                                           [](const ToolCandidate& c) { return c.path == "/usr/bin/ffmpeg"; });
    ASSERT_NE(distribution, candidates.end());
    EXPECT_FALSE(distribution->needsPinnedDigest);
}

}  // namespace
}  // namespace voxtell
